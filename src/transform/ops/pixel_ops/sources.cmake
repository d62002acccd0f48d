set(MODULE_SOURCES
  module.cpp
  operator.cpp
  dropout_override.cpp
  cutout.cpp
  rotate.cpp
)
