set(MODULE_SOURCES
  module.cpp
  converter.cpp
)
