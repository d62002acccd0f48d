set(MODULE_SOURCES
  module.cpp
  reads.cpp
  loops.cpp
)
