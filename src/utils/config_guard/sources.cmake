set(MODULE_SOURCES
  module.cpp
  merge.cpp
  checks.cpp
)
