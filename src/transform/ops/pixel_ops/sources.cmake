set(MODULE_SOURCES
  module.cpp
  images.cpp
  dropout_override.cpp
  cutout.cpp
  rotate.cpp
)
