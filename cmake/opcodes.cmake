# The opcode tables of data/opcodes/ become the exported `opcodes` table, the opcode numbers and
# the dispatch that `install_opcode_handlers` fills. The dispatch lives in the host library, which
# links every folder's handlers.
file(GLOB KESTRUNE_OPCODE_TABLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/opcodes/*.tsv)
set(KESTRUNE_OPCODE_OUTPUTS ${KESTRUNE_GENERATED}/interp/opcode_table.cpp
                            ${KESTRUNE_GENERATED}/interp/opcode_numbers.h
                            ${KESTRUNE_GENERATED}/host/opcode_dispatch.cpp)
add_custom_command(
  OUTPUT ${KESTRUNE_OPCODE_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_opcodes.py ${KESTRUNE_GENERATED}
          ${KESTRUNE_OPCODE_TABLES}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/gen_opcodes.py ${PROJECT_SOURCE_DIR}/scripts/generator_args.py
          ${KESTRUNE_OPCODE_TABLES}
  COMMENT "Generating the opcode tables")
add_custom_target(kestrune_opcodes DEPENDS ${KESTRUNE_OPCODE_OUTPUTS})
target_sources(ke_interp PRIVATE ${KESTRUNE_GENERATED}/interp/opcode_table.cpp)
target_sources(ke_host PRIVATE ${KESTRUNE_GENERATED}/host/opcode_dispatch.cpp)
# Every folder above the interpreter may include the opcode numbers.
foreach(folder IN LISTS KESTRUNE_FOLDERS)
  if(TARGET ke_${folder})
    add_dependencies(ke_${folder} kestrune_opcodes)
  endif()
endforeach()
