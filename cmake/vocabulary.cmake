# The vocabulary of data/vocabulary/ becomes every flavour's VOC, compiled into the engine.
set(KESTRUNE_VOCABULARY_TABLE ${PROJECT_SOURCE_DIR}/data/vocabulary/vocabulary.tsv)
set(KESTRUNE_VOCABULARY_SOURCE ${KESTRUNE_GENERATED}/command/vocabulary_data.cpp)
add_custom_command(
  OUTPUT ${KESTRUNE_VOCABULARY_SOURCE}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_vocabulary.py ${KESTRUNE_GENERATED}
          ${KESTRUNE_VOCABULARY_TABLE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen_vocabulary.py ${PROJECT_SOURCE_DIR}/scripts/generator_args.py
          ${KESTRUNE_VOCABULARY_TABLE}
  COMMENT "Generating the vocabulary")
target_sources(ke_command PRIVATE ${KESTRUNE_VOCABULARY_SOURCE})
