set(MODULE_SOURCES
  module.cpp
  line_rules.cpp
  parse_csv.cpp
  random_sample.cpp
  stratify_sample.cpp
)
