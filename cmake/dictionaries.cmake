# The shipped dictionaries of data/dictionaries/ are compiled into the engine.
file(GLOB KESTRUNE_DICTIONARY_TABLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/dictionaries/*.tsv)
set(KESTRUNE_DICTIONARY_SOURCE ${KESTRUNE_GENERATED}/command/dictionaries_data.cpp)
add_custom_command(
  OUTPUT ${KESTRUNE_DICTIONARY_SOURCE}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_dictionaries.py ${KESTRUNE_GENERATED}
          ${KESTRUNE_DICTIONARY_TABLES}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen_dictionaries.py ${PROJECT_SOURCE_DIR}/scripts/generator_args.py
          ${KESTRUNE_DICTIONARY_TABLES}
  COMMENT "Generating the shipped dictionaries")
target_sources(ke_command PRIVATE ${KESTRUNE_DICTIONARY_SOURCE})
