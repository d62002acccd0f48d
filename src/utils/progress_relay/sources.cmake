set(MODULE_SOURCES
  module.cpp
  options.cpp
  output.cpp
  follow.cpp
)
