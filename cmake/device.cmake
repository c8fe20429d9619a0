# What an installation needs of the terminal: the engine's own terminal descriptions and the
# line editor's key bindings, copied beside the message catalogues.
set(KESTRUNE_DEVICE_DATA ${KESTRUNE_GENERATED}/share/terminfo/console.txt
                         ${KESTRUNE_GENERATED}/share/terminals/FUNDAMENTAL.IKBIND)
add_custom_command(
  OUTPUT ${KESTRUNE_DEVICE_DATA}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/data/terminfo ${KESTRUNE_GENERATED}/share/terminfo
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/data/terminals ${KESTRUNE_GENERATED}/share/terminals
  DEPENDS ${PROJECT_SOURCE_DIR}/data/terminfo/console.txt ${PROJECT_SOURCE_DIR}/data/terminals/FUNDAMENTAL.IKBIND
  COMMENT "Copying the terminal descriptions and key bindings")
add_custom_target(kestrune_device_data ALL DEPENDS ${KESTRUNE_DEVICE_DATA})
add_dependencies(kestrune kestrune_device_data)
install(DIRECTORY ${KESTRUNE_GENERATED}/share/terminfo ${KESTRUNE_GENERATED}/share/terminals DESTINATION share/kestrune)
