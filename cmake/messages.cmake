# The message tables of data/messages/ become the msg:: constants and the installed catalogues.
file(GLOB KESTRUNE_MESSAGE_TABLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/messages/*.tsv)
set(KESTRUNE_GENERATED ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${KESTRUNE_GENERATED}/base/msg.h ${KESTRUNE_GENERATED}/share/msg.text
         ${KESTRUNE_GENERATED}/share/SYS.MESSAGE.tsv
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_messages.py ${KESTRUNE_GENERATED}
          ${KESTRUNE_MESSAGE_TABLES}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen_messages.py ${PROJECT_SOURCE_DIR}/scripts/generator_args.py
          ${KESTRUNE_MESSAGE_TABLES}
  COMMENT "Generating the message catalogue")
add_custom_target(kestrune_messages DEPENDS ${KESTRUNE_GENERATED}/base/msg.h)
