set(MODULE_SOURCES
  module.cpp
  env_flags.cpp
  preparation.cpp
  stopper.cpp
  runs.cpp
  experiment_class.cpp
)
