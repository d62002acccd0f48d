set(MODULE_SOURCES
  module.cpp
  parameters.cpp
  closures.cpp
)
