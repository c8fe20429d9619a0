# The query grammar becomes the parser of engine/query/parse through Bison. The generator fails
# the build unless the grammar has exactly the conflicts it expects; its report lets the tests
# count states and rules.
find_package(BISON 3.8 REQUIRED)
set(KESTRUNE_GRAMMAR_DIR ${KESTRUNE_GENERATED}/query/parse)
file(MAKE_DIRECTORY ${KESTRUNE_GRAMMAR_DIR})
set(KESTRUNE_GRAMMAR_REPORT ${KESTRUNE_GRAMMAR_DIR}/grammar.output)
bison_target(query_grammar ${PROJECT_SOURCE_DIR}/engine/query/parse/grammar.y
             ${KESTRUNE_GRAMMAR_DIR}/grammar.cpp
             DEFINES_FILE ${KESTRUNE_GRAMMAR_DIR}/grammar.h
             VERBOSE REPORT_FILE ${KESTRUNE_GRAMMAR_REPORT}
             COMPILE_FLAGS "-Werror=conflicts-sr -Werror=conflicts-rr")
target_sources(ke_query PRIVATE ${BISON_query_grammar_OUTPUTS})
# Every folder above the query floor may include the generated header: it is made before any of
# them compiles.
add_custom_target(query_grammar_files DEPENDS ${BISON_query_grammar_OUTPUTS})
add_dependencies(ke_query query_grammar_files)
foreach(folder exec integrity sqlapi sqlclient xml net command host)
  if(TARGET ke_${folder})
    add_dependencies(ke_${folder} query_grammar_files)
  endif()
endforeach()
