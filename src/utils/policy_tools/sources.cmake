set(MODULE_SOURCES
  module.cpp
  search_space.cpp
)
