# The character-set maps and the default locale that an installation ships, generated from
# Python's codecs and the Unicode database into build/generated/share/nls.
set(KESTRUNE_NLS_DATA ${KESTRUNE_GENERATED}/share/nls/maps/ISO8859-1.map
                      ${KESTRUNE_GENERATED}/share/nls/locales/DEFAULT.lc)
add_custom_command(
  OUTPUT ${KESTRUNE_NLS_DATA}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_nls.py ${KESTRUNE_GENERATED}/share
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen_nls.py ${PROJECT_SOURCE_DIR}/scripts/generator_args.py
  COMMENT "Generating the character-set maps and the default locale")
add_custom_target(kestrune_nls_data ALL DEPENDS ${KESTRUNE_NLS_DATA})
add_dependencies(kestrune kestrune_nls_data)
install(DIRECTORY ${KESTRUNE_GENERATED}/share/nls DESTINATION share/kestrune)
