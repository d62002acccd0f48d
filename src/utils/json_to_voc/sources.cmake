set(MODULE_SOURCES
  module.cpp
  documents.cpp
  voc_text.cpp
  file_names.cpp
  file_io.cpp
  conversion.cpp
)
