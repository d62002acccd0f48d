set(MODULE_SOURCES
  module.cpp
  basic_algo.cpp
)
