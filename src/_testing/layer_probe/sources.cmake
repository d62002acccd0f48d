set(MODULE_SOURCES
  module.cpp
  parameters.cpp
  closures.cpp
  classes.cpp
  helpers.cpp
)
