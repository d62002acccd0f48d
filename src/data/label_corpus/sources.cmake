set(MODULE_SOURCES
  module.cpp
  sample_data.cpp
  converter.cpp
)
