// The one grammar of query sentences: the retrieval language, SQL and the XML output clauses.
// Each rule that builds something calls its builder by name (README.md). Conflicts: 115 shift/reduce, every one resolved by shifting;
// precedence declarations would change the language, so there are none. The generator's
// defaults stay (LALR, default reductions, no correction): the marker rules steer the lexer and
// must reduce before the next token is read.
%require "3.8"
%skeleton "lalr1.cc"
%language "c++"
%define api.namespace {kestrune::grammar}
%define api.parser.class {QueryGrammar}
%define api.token.prefix {TK_}
%define api.value.type {kestrune::ParseValue}
%expect 115
%parse-param {kestrune::QueryParse& q}
%lex-param {kestrune::QueryParse& q}
%start flavour

%code requires {
#include "query/parse/value.h"
namespace kestrune {
struct QueryParse;
}
}

%code {
#include "query/parse/parser/markers.h"
#include "query/parse/parser/parser.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/rule_call.h"
#include "query/parse/sql_actions.h"

namespace kestrune::grammar {
int yylex(ParseValue* value, QueryParse& q);
}  // namespace kestrune::grammar

// Runs a builder; a nonzero result ends the parse with that code.
#define RUN(call)                   \
  do {                              \
    if (const int end_ = (call)) {  \
      q.end_code = end_;            \
      YYABORT;                      \
    }                               \
  } while (0)
}

%token GREATER 3
%token EQUAL 4
%token GREATEQ 5
%token LESS 6
%token NEQUAL 7
%token LESSEQ 8
%token OR 9
%token AND 10
%token MATCHES 11
%token BY 12
%token BYDSC 13
%token TOTAL 15
%token BREAKON 16
%token DETSUP 17
%token IDSUP 18
%token HEADER 19
%token DICT 20
%token DBLSPC 21
%token FIRST 22
%token FOOTING 23
%token USING 24
%token NMATCH 25
%token IDONLY 26
%token WITH 27
%token HDRSUP 28
%token COLSUP 29
%token NOPAGE 30
%token SAMPLD 31
%token COLSPC 32
%token LPTR 33
%token OWRITE 34
%token SQUAWK 36
%token ALL 37
%token NOISE 38
%token CALC 39
%token MTU_K 40
%token BLK 41
%token BRKSUP 42
%token PERCENT 44
%token SPOKEN 45
%token MARGIN 46
%token AVERAGE 47
%token BYEXP 48
%token BYEXDSC 49
%token VERT 50
%token EVERY 51
%token VERIFY 52
%token WHEN 53
%token VERFLD 54
%token REQUIRE 56
%token NEXTI 57
%token INQUIRE 58
%token SAVING 59
%token KUNIQUE 60
%token TO 61
%token DATA 63
%token FORCE 65
%token FROM 66
%token LOCKS 68
%token ZE_NUMERIC 73
%token OPAREN 188
%token CPAREN 189
%token ON 193
%token OFF 194
%token GTOTAL 201
%token NO_WARN 202
%token PDICT 204
%token LBLMIC 205
%token LBLPRM 206
%token FRMFEED 210
%token LBLADD 211
%token USER 217
%token GROUP 219
%token ALL_MATCH 222
%token NO_MATCH 223
%token NO_SELECT 224
%token EXPLODE 225
%token NONULLS 227
%token NOIDX 228
%token REQIDX 229
%token DETAIL 231
%token WITHIN 245
%token BREAK 257
%token DISPLAY 258
%token AS 260
%token LITERAL 261
%token FILEN 262
%token FIELDNM 263
%token NUMBER 264
%token EXPID 265
%token BADQUOT 266
%token NOFILE 267
%token PYTOKEN 269
%token PNTOKEN 270
%token FMT 276
%token COR 291
%token CAND 292
%token COUNTSUP 293
%token BADWORD 294
%token USEERR 295
%token AMBIGUOUS 296
%token FILESTAR 297
%token EVAL 300
%token CONV 301
%token ASSOC 302
%token ASSOCWITH 303
%token COLHDG 304
%token DISPLIKE 305
%token MVALUE 306
%token SVALUE 307
%token NAME 308
%token ISNULL 309
%token NOTNULL 310
%token ASFIELD 311
%token EVALTEXT 312
%token EXPALIAS 313
%token IMPLICAS 314
%token ENUM 318
%token TRANSPORT 319
%token CURDATE 320
%token CURTIME 321
%token ASSOCROW 322
%token ISOLATION 330
%token ONENF 331
%token EMPTYNULL 332
%token LOCKWAIT 333
%token JOINBUF 334
%token OPTIMSCAN 335
%token SELBUF 336
%token TRACEARRAY 337
%token VOCCACHE 338
%token SERVER 339
%token STAT 371
%token CHKSUM 372
%token TDUMP 373
%token TLOAD 374
%token LISTLAB 375
%token SORTLAB 376
%token SUM 377
%token COUNT 378
%token SSELECT 379
%token QSELECT 380
%token SORT 381
%token LIST 382
%token ESEARCH 383
%token SEARCH 384
%token SORTITM 385
%token LISTITM 386
%token SREFORMAT 387
%token REFORMAT 388
%token INSERT 389
%token DELETE 390
%token UPDATE 391
%token CVIEW 392
%token CALL 393
%token SETSQL 394
%token ZE_TIME 403
%token SEMICOLON 500
%token COMMA 501
%token DISTINCT 502
%token DEFAULT 503
%token NOT 504
%token IN 505
%token WHERE 506
%token AVE 507
%token BETWEEN 508
%token NOOPTIMIZE 509
%token HAVING 510
%token ORDER 511
%token DESC 512
%token ASC 513
%token IS 514
%token SLIST 515
%token INTO 516
%token ANY 517
%token MIN 518
%token MAX 519
%token PLUS 520
%token MINUS 521
%token STAR 522
%token DIVIDE 523
%token VALUES 524
%token NULLVAL 525
%token EXISTS 526
%token ESCAPE 527
%token AUXPORT 528
%token FILELIST 529
%token ISRETRIEVE 530
%token ISSQL 531
%token UMINUS 532
%token SUPPRESS 533
%token COLUMN 534
%token EXPLAIN 535
%token SPACE 536
%token SPACES 537
%token DOUBLE 538
%token GRAND 539
%token UNNEST 541
%token QUESTIONMARK 542
%token INNER 543
%token OUTER 544
%token JOIN 545
%token CROSS 546
%token LEFT 547
%token RIGHT 548
%token FULL 549
%token ONUSING 550
%token TRIM 551
%token SUBSTRING 555
%token BOTH 556
%token VBAR 557
%token LEADING 558
%token TRAILING 559
%token UPPER 560
%token LOWER 561
%token CHARLENGTH 562
%token CAST 563
%token ZE_CHARACTER 564
%token ZE_VARCHAR 565
%token ZE_VARYING 566
%token ZE_INTEGER 567
%token ZE_SMALLINT 568
%token ZE_DECIMAL 569
%token ZE_FLOAT 570
%token ZE_REAL 571
%token ZE_PRECISION 572
%token ZE_DATE 573
%token NOWAIT 574
%token OPTIMIZE 575
%token EXTENDEDNUM 576
%token UNION 603
%token NOSPLIT 606
%token TOXML 701
%token ELEMENTS 702
%token WITHDTD 703
%token WITHSCHEMA 704
%token USINGXSL 705
%token XMLMAPPING 706
%token XMLDATA 707
%token SCHEMAONLY 708

%%

flavour: retrieve;
flavour: sql;
sql: queverb query SEMICOLON;
sql: queverb union ordercl rptopts SEMICOLON;
sql: queverb union ordercl SEMICOLON;
sql: insverb insert SEMICOLON;
sql: insverb insert insopts SEMICOLON;
sql: updverb update SEMICOLON;
sql: updverb update dmlopts SEMICOLON;
sql: delverb delete SEMICOLON;
sql: delverb delete dmlopts SEMICOLON;
sql: cvwverb cmpview SEMICOLON;
sql: setverb setsql;
sql: setverb setsqls setsql;
sql: calverb cmpcall SEMICOLON;
union: sfwlist { RUN(sql_union(q, {$$, {&$1}})); };
updverb: UPDATE { RUN(sql_update_verb(q, {$$, {&$1}})); };
update: updfile setcl wherecl whencl { RUN(sql_update_statement(q, {$$, {&$1, &$2, &$3, &$4}})); };
updfile: tabpri { RUN(sql_update_target(q, {$$, {&$1}})); };
setcl: COR setlist;
setlist: action;
setlist: setlist COMMA action;
action: fieldnm EQUAL valexpr { RUN(sql_set_column(q, {$$, {&$1, &$2, &$3}})); };
action: ASSOCROW EQUAL valexpr { RUN(sql_set_association_row(q, {$$, {&$1, &$2, &$3}})); };
action: fieldnm EQUAL DEFAULT { RUN(sql_set_column_default(q, {$$, {&$1, &$2, &$3}})); };
action: fieldnm EQUAL LESS vallist GREATER { RUN(sql_set_column_values(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
delverb: DELETE { RUN(sql_delete_verb(q, {$$, {&$1}})); };
delete: delfile wherecl;
delfile: FROM tabpri { RUN(sql_delete_target(q, {$$, {&$1, &$2}})); };
dmlopts: dmlopt;
dmlopts: dmlopts dmlopt;
dmlopt: SQUAWK { RUN(sql_change_squawk(q, {$$, {&$1}})); };
dmlopt: EXPLAIN { RUN(sql_change_explain(q, {$$, {&$1}})); };
dmlopt: EXPLAIN LITERAL savlex { RUN(sql_change_explain_answer(q, {$$, {&$1, &$2, &$3}})); };
dmlopt: NOOPTIMIZE { RUN(sql_change_no_optimize(q, {$$, {&$1}})); };
dmlopt: NEQUAL OPTIMIZE { RUN(sql_change_no_optimize(q, {$$, {&$1, &$2}})); };
dmlopt: dmlnowait;
dmlnowait: NOWAIT { RUN(sql_change_nowait(q, {$$, {&$1}})); };
insverb: INSERT { RUN(sql_insert_verb(q, {$$, {&$1}})); };
insert: insfile ocolumn mvfile insdata { RUN(sql_insert_statement(q, {$$, {&$1, &$2, &$3, &$4}})); };
mvfile: %empty {};
nounnest: %empty { RUN(sql_insert_target_start(q, {$$, {}})); };
mayunnest: %empty { RUN(sql_insert_target_end(q, {$$, {}})); };
insfile: INTO nounnest tabpri mayunnest { RUN(sql_insert_target(q, {$$, {&$1, &$2, &$3, &$4}})); };
ocolumn: %empty { RUN(sql_insert_default_columns(q, {$$, {}})); };
ocolumn: OPAREN collist CPAREN;
collist: collista;
collist: collist COMMA collista;
collista: fieldnm { RUN(sql_insert_column(q, {$$, {&$1}})); };
collista: ASSOCROW { RUN(sql_insert_association_row(q, {$$, {&$1}})); };
insdata: VALUES markpos OPAREN attlist CPAREN {};
insdata: QSELECT markpos squery { RUN(sql_insert_query(q, {$$, {&$1, &$2, &$3}})); };
insdata: DEFAULT VALUES { RUN(sql_insert_default_values(q, {$$, {&$1, &$2}})); };
insopts: dmlopt;
insopts: insopt;
insopts: insopts dmlopt;
insopts: insopts insopt;
insopt: SAMPLD trignum { RUN(sql_insert_sample(q, {$$, {&$1, &$2}})); };
insopt: SAMPLD trignum NUMBER { RUN(sql_insert_sample_given(q, {$$, {&$1, &$2, &$3}})); };
insopt: SAMPLD trignum EVERY trignum NUMBER { RUN(sql_insert_sample_given(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
insopt: FIRST trignum { RUN(sql_insert_first(q, {$$, {&$1, &$2}})); };
insopt: FIRST trignum NUMBER { RUN(sql_insert_first_given(q, {$$, {&$1, &$2, &$3}})); };
attlist: attrib { RUN(sql_insert_first_value(q, {$$, {&$1}})); };
attlist: attlist COMMA attrib { RUN(sql_insert_next_value(q, {$$, {&$1, &$2, &$3}})); };
attrib: valexpr { $$ = $1; };
attrib: LESS vallist GREATER { $$ = $2; };
vallist: valexpr { RUN(sql_first_list_value(q, {$$, {&$1}})); };
vallist: vallist COMMA valexpr { RUN(sql_next_list_value(q, {$$, {&$1, &$2, &$3}})); };
markpos: %empty { RUN(sql_move_from_first(q, {$$, {}})); };
squery: FROM kfrom fromcl QSELECT outcols tabexpr chkset;
calverb: CALL { RUN(sql_call_statement(q, {$$, {&$1}})); };
cmpcall: %empty;
cmpcall: OPAREN callist CPAREN;
callist: %empty;
callist: calitem { RUN(sql_call_first_argument(q, {$$, {&$1}})); };
callist: callist COMMA calitem { RUN(sql_call_next_argument(q, {$$, {&$1, &$2, &$3}})); };
calitem: LITERAL savlex { RUN(sql_call_literal_argument(q, {$$, {&$1, &$2}})); };
calitem: QUESTIONMARK { RUN(sql_call_marker_argument(q, {$$, {&$1}})); };
setverb: SETSQL { RUN(sql_set_sql_start(q, {$$, {&$1}})); };
setsql: %empty { RUN(sql_set_sql_apply(q, {$$, {}})); };
setsqls: setsqlv;
setsqls: setsqls setsqlv;
setsqlv: ISOLATION trignum NUMBER { RUN(sql_set_isolation(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: EXTENDEDNUM trignum NUMBER { RUN(sql_set_extended_numbers(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: ONENF ON { RUN(sql_set_one_nf_on(q, {$$, {&$1, &$2}})); };
setsqlv: ONENF OFF { RUN(sql_set_one_nf_off(q, {$$, {&$1, &$2}})); };
setsqlv: EMPTYNULL OFF { RUN(sql_set_empty_null_off(q, {$$, {&$1, &$2}})); };
setsqlv: EMPTYNULL ON { RUN(sql_set_empty_null_on(q, {$$, {&$1, &$2}})); };
setsqlv: LOCKWAIT trignum NUMBER { RUN(sql_set_lock_wait(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: SELBUF trignum NUMBER { RUN(sql_set_selbuf(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: JOINBUF trignum NUMBER { RUN(sql_set_joinbuf(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: OPTIMSCAN OFF { RUN(sql_set_optimscan_off(q, {$$, {&$1, &$2}})); };
setsqlv: OPTIMSCAN ON { RUN(sql_set_optimscan_on(q, {$$, {&$1, &$2}})); };
setsqlv: TRACEARRAY trignum NUMBER { RUN(sql_set_trace_array(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: TRACEARRAY trignum LITERAL savlex { RUN(sql_set_trace_file(q, {$$, {&$1, &$2, &$3, &$4}})); };
setsqlv: LOCKS OFF { RUN(sql_set_trace_locks_off(q, {$$, {&$1, &$2}})); };
setsqlv: LOCKS ON { RUN(sql_set_trace_locks_on(q, {$$, {&$1, &$2}})); };
setsqlv: LOCKS VALUES ON { RUN(sql_set_trace_lock_values_on(q, {$$, {&$1, &$2, &$3}})); };
setsqlv: SERVER OFF { RUN(sql_set_trace_server_off(q, {$$, {&$1, &$2}})); };
setsqlv: SERVER ON { RUN(sql_set_trace_server_on(q, {$$, {&$1, &$2}})); };
setsqlv: VOCCACHE ON { RUN(sql_set_voc_cache_on(q, {$$, {&$1, &$2}})); };
setsqlv: VOCCACHE OFF { RUN(sql_set_voc_cache_off(q, {$$, {&$1, &$2}})); };
setsqlv: SQUAWK { RUN(sql_set_sql_squawk(q, {$$, {&$1}})); };
cvwverb: CVIEW { RUN(sql_create_view(q, {$$, {&$1}})); };
cmpview: tempfile QSELECT markpos squery;
cmpview: tempfile QSELECT markpos union;
tempfile: INTO { RUN(sql_view_into(q, {$$, {&$1}})); };
queverb: QSELECT pprobel ISSQL { RUN(sql_query_verb(q, {$$, {&$1, &$2, &$3}})); };
queverb: FROM { RUN(sql_query_from_first(q, {$$, {&$1}})); };
subqvrb: OPAREN FROM kfrom { RUN(sql_subquery_open(q, {$$, {&$1, &$2, &$3}})); };
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl rptopts chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl uptopts chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl uptopts rptopts chkset;
sfwlist: sfw UNION unall sfw { RUN(sql_union_node(q, {$$, {&$1, &$2, &$3, &$4}})); };
sfwlist: sfwlist UNION unall sfw { RUN(sql_union_node(q, {$$, {&$1, &$2, &$3, &$4}})); };
unall: %empty { $$ = ParseValue::code(0); };
unall: ALL { $$ = ParseValue::code(37); };
sfw: squery { RUN(sql_union_member(q, {$$, {&$1}})); };
sfw: OPAREN sfwlist CPAREN { $$ = $2; };
sfw: OPAREN sfw CPAREN { $$ = $2; };
subqury: subqvrb fromcl QSELECT svalex not_ex tabexpr CPAREN chkset { RUN(sql_subquery_close(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
tabexpr: knsel wherecl whencl groupcl havingcl;
outcols: selval sellist;
outcols: ALL selval sellist;
outcols: selval sellist TO SLIST trignum NUMBER { RUN(sql_select_to_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outcols: selval sellist TO SLIST trignum LITERAL savlex { RUN(sql_select_to_named_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outcols: ALL selval sellist TO SLIST trignum NUMBER { RUN(sql_select_to_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outcols: ALL selval sellist TO SLIST trignum LITERAL savlex { RUN(sql_select_to_named_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outcols: DISTINCT selval sellist TO SLIST trignum NUMBER { RUN(sql_distinct_to_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outcols: DISTINCT selval sellist TO SLIST trignum LITERAL savlex { RUN(sql_distinct_to_named_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outcols: TO SLIST trignum NUMBER { RUN(sql_select_to_list(q, {$$, {&$1, &$2, &$3, &$4}})); };
outcols: TO SLIST trignum LITERAL savlex { RUN(sql_select_to_named_list(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outcols: DISTINCT selval sellist { RUN(sql_select_distinct(q, {$$, {&$1, &$2, &$3}})); };
outcols: selval STAR { RUN(sql_select_all_columns(q, {$$, {&$1, &$2}})); };
outcols: ALL selval STAR { RUN(sql_select_all_columns(q, {$$, {&$1, &$2, &$3}})); };
outcols: DISTINCT selval STAR { RUN(sql_select_distinct_all_columns(q, {$$, {&$1, &$2, &$3}})); };
sellist: ivalex;
sellist: sellist COMMA selval ivalex;
ivalex: valexpr ivalhdr sqlfq Cknest { RUN(sql_select_column(q, {$$, {&$1, &$2, &$3, &$4}})); };
ivalex: FILESTAR { RUN(sql_select_all_columns(q, {$$, {&$1}})); };
ivalex: TOTAL fieldnm sqlfq { RUN(sql_select_total(q, {$$, {&$1, &$2, &$3}})); };
ivalex: BREAKON fieldnm sqlfq { RUN(sql_select_break_on(q, {$$, {&$1, &$2, &$3}})); };
ivalex: BREAKON LITERAL savlit fieldnm sqlfq { RUN(sql_select_break_on_text(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
ivalex: BREAK ON fieldnm sqlfq { RUN(sql_select_break_on(q, {$$, {&$1, &$2, &$3, &$4}})); };
ivalex: BREAK ON LITERAL savlit fieldnm sqlfq { RUN(sql_select_break_on_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
ivalex: BRKSUP fieldnm sqlfq { RUN(sql_select_break_suppress(q, {$$, {&$1, &$2, &$3}})); };
ivalex: BRKSUP LITERAL savlit fieldnm sqlfq { RUN(sql_select_break_suppress_text(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
ivalex: BREAK SUPPRESS fieldnm sqlfq { RUN(sql_select_break_suppress(q, {$$, {&$1, &$2, &$3, &$4}})); };
ivalex: BREAK SUPPRESS LITERAL savlit fieldnm sqlfq { RUN(sql_select_break_suppress_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
ivalex: CALC fieldnm sqlfq { RUN(sql_select_calc(q, {$$, {&$1, &$2, &$3}})); };
ivalex: PERCENT fieldnm sqlfq { RUN(sql_select_percent(q, {$$, {&$1, &$2, &$3}})); };
ivalex: PERCENT LITERAL setppre fieldnm sqlfq { RUN(sql_select_percent_places(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
ivalex: AVERAGE fieldnm sqlfq { RUN(sql_select_average(q, {$$, {&$1, &$2, &$3}})); };
svalex: valexpr Cknest subqfq { RUN(sql_subquery_column(q, {$$, {&$1, &$2, &$3}})); };
svalex: ALL valexpr Cknest subqfq { RUN(sql_subquery_all_column(q, {$$, {&$1, &$2, &$3, &$4}})); };
svalex: DISTINCT valexpr Cknest subqfq { RUN(sql_subquery_distinct_column(q, {$$, {&$1, &$2, &$3, &$4}})); };
svalex: STAR { RUN(sql_subquery_all_columns(q, {$$, {&$1}})); };
subqfq: %empty { $$ = ParseValue{}; };
subqfq: fqualsq { $$ = $1; };
fqualsq: fldqualsq { RUN(qualifier_list_start(q, {$$, {&$1}})); };
fldqualsq: AS savtok trigtex LITERAL fqualit { RUN(qualifier_as(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqualsq: AS savtok trigtex FIELDNM fqualit { RUN(qualifier_as(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqualsq: IMPLICAS fqualit { $$ = ParseValue::code(260); };
fromcl: tablist { RUN(sql_from_list(q, {$$, {&$1}})); };
fromcl: XMLDATA LITERAL savlex LITERAL savlit udict { RUN(sql_from_xmldata(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
tablist: tabref;
tablist: tablist COMMA tabref;
tabref: tabpri;
tabref: jointab;
jointab: tabref oj32 tabpri onspec { RUN(sql_join(q, {$$, {&$1, &$2, &$3, &$4}})); };
onspec: %empty { RUN(sql_join_without_condition(q, {$$, {}})); };
onspec: ONUSING OPAREN { RUN(sql_join_using_open(q, {$$, {&$1, &$2}})); } collst CPAREN { RUN(sql_join_using_close(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
onspec: USING OPAREN { RUN(sql_join_using_open(q, {$$, {&$1, &$2}})); } collst CPAREN { RUN(sql_join_using_close(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
onspec: ON { RUN(sql_join_on_open(q, {$$, {&$1}})); } srchcnd { RUN(sql_join_on_close(q, {$$, {&$1, &$2, &$3}})); };
collst: AMBIGUOUS savlex { RUN(sql_using_first_column(q, {$$, {&$1, &$2}})); };
collst: collst COMMA AMBIGUOUS savlex { RUN(sql_using_next_column(q, {$$, {&$1, &$2, &$3, &$4}})); };
oj32: JOIN { RUN(sql_inner_join(q, {$$, {&$1}})); };
oj32: INNER JOIN { RUN(sql_inner_join(q, {$$, {&$1, &$2}})); };
oj32: LEFT outer JOIN { RUN(sql_left_join(q, {$$, {&$1, &$2, &$3}})); };
oj32: RIGHT outer JOIN { RUN(sql_right_join(q, {$$, {&$1, &$2, &$3}})); };
oj32: FULL outer JOIN { RUN(sql_full_join(q, {$$, {&$1, &$2, &$3}})); };
outer: %empty;
outer: OUTER;
tabpri: fileref udict corrnam optflg { RUN(sql_table(q, {$$, {&$1, &$2, &$3, &$4}})); };
tabpri: fileref explist udict corrnam optflg { RUN(sql_table_of_ids(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
tabpri: fileref INQUIRE udict corrnam optflg { RUN(sql_table_inquired(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
tabpri: fileref listn udict corrnam optflg { RUN(sql_table_of_list(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
filey: %empty { RUN(sql_table_name_start(q, {$$, {}})); };
filen: %empty { RUN(sql_table_name_end(q, {$$, {}})); };
fileref: filey FILEN savlex filen { RUN(sql_file_name(q, {$$, {&$1, &$2, &$3, &$4}})); };
fileref: filey DATA FILEN savlex filen COMMA LITERAL savlit { RUN(sql_data_part_name(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
fileref: filey DICT FILEN savlex filen { RUN(sql_dictionary_name(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fileref: filey UNNEST FILEN savlex filen ON LITERAL savkwd { RUN(sql_unnest_name(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
fileref: filey UNNEST DATA FILEN savlex filen COMMA LITERAL savlit ON LITERAL savkwd { RUN(sql_unnest_data_part_name(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11, &$12}})); };
corrnam: %empty { $$ = ParseValue{}; };
corrnam: LITERAL savlex { RUN(sql_correlation_name(q, {$$, {&$1, &$2}})); };
corrnam: AS LITERAL savlex { RUN(sql_correlation_name(q, {$$, {&$1, &$2, &$3}})); };
optflg: %empty { $$ = ParseValue::code(0); };
optflg: NOIDX { $$ = ParseValue::code(1); };
udict: %empty { $$ = ParseValue{}; };
udict: USING DICT FILEN { RUN(sql_using_dictionary(q, {$$, {&$1, &$2, &$3}})); };
udict: USING OPAREN { RUN(sql_using_open(q, {$$, {&$1, &$2}})); };
explist: EXPID savlex { RUN(sql_explicit_id(q, {$$, {&$1, &$2}})); };
explist: explist EXPID savlex { RUN(sql_explicit_id(q, {$$, {&$1, &$2, &$3}})); };
listn: SLIST trignum NUMBER { RUN(sql_select_list_number(q, {$$, {&$1, &$2, &$3}})); };
listn: SLIST trignum LITERAL savlex { RUN(sql_saved_list(q, {$$, {&$1, &$2, &$3, &$4}})); };
wherecl: %empty { RUN(sql_no_where(q, {$$, {}})); };
wherecl: WHERE Incwhere srchcnd Decwhere { RUN(sql_where(q, {$$, {&$1, &$2, &$3, &$4}})); };
Incwhere: %empty { RUN(sql_where_enter(q, {$$, {}})); };
Decwhere: %empty { RUN(sql_where_leave(q, {$$, {}})); };
whencl: %empty { RUN(sql_no_when(q, {$$, {}})); };
whencl: whencl WHEN Setwhen Incwhen srchcnd Decwhen { RUN(sql_when(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
Setwhen: %empty { RUN(sql_when_start(q, {$$, {}})); };
Incwhen: %empty { RUN(sql_when_enter(q, {$$, {}})); };
Decwhen: %empty { RUN(sql_when_leave(q, {$$, {}})); };
groupcl: %empty;
groupcl: GROUP BY setgb fldlist { RUN(sql_group_by(q, {$$, {&$1, &$2, &$3, &$4}})); };
fldlist: fieldnm { RUN(sql_group_by_first_column(q, {$$, {&$1}})); };
fldlist: fldlist COMMA fieldnm { RUN(sql_group_by_next_column(q, {$$, {&$1, &$2, &$3}})); };
fldlist: ASSOCROW { RUN(sql_group_by_refused_column(q, {$$, {&$1}})); };
fldlist: fldlist COMMA ASSOCROW { RUN(sql_group_by_refused_column(q, {$$, {&$1, &$2, &$3}})); };
fldlist: fldlist COMMA EXPALIAS { RUN(sql_group_by_refused_column(q, {$$, {&$1, &$2, &$3}})); };
fldlist: EXPALIAS { RUN(sql_group_by_refused_column(q, {$$, {&$1}})); };
havingcl: %empty;
havingcl: HAVING Inchave srchcnd Dechave { RUN(sql_having(q, {$$, {&$1, &$2, &$3, &$4}})); };
Inchave: %empty { RUN(sql_having_enter(q, {$$, {}})); };
Dechave: %empty { RUN(sql_having_leave(q, {$$, {}})); };
ordercl: %empty { RUN(sql_no_order_by(q, {$$, {}})); };
ordercl: ORDER BY { RUN(sql_order_by_start(q, {$$, {&$1, &$2}})); } srtlist { RUN(sql_order_by(q, {$$, {&$1, &$2, &$3, &$4}})); };
srtlist: srtspec;
srtlist: srtlist COMMA srtspec;
srtspec: trignum NUMBER savnum { RUN(sql_order_by_number(q, {$$, {&$1, &$2, &$3}})); };
srtspec: trignum NUMBER savnum srtord { RUN(sql_order_by_number_directed(q, {$$, {&$1, &$2, &$3, &$4}})); };
srtspec: trignum fieldnm { RUN(sql_order_by_field(q, {$$, {&$1, &$2}})); };
srtspec: trignum fieldnm srtord { RUN(sql_order_by_field_directed(q, {$$, {&$1, &$2, &$3}})); };
srtspec: trignum EXPALIAS savcdsc { RUN(sql_order_by_alias(q, {$$, {&$1, &$2, &$3}})); };
srtspec: trignum EXPALIAS savcdsc srtord { RUN(sql_order_by_alias_directed(q, {$$, {&$1, &$2, &$3, &$4}})); };
srtord: ASC { $$ = ParseValue::code(0); };
srtord: DESC { $$ = ParseValue::code(1); };
uptopts: NOISE UPDATE { RUN(sql_for_update(q, {$$, {&$1, &$2}})); };
uptopts: NOISE UPDATE NOISE updlist { RUN(sql_for_update_of(q, {$$, {&$1, &$2, &$3, &$4}})); };
updlist: updlista;
updlist: updlist COMMA updlista;
updlista: fieldnm { RUN(sql_for_update_column(q, {$$, {&$1}})); };
rptopts: rptopt;
rptopts: sqlopt;
rptopts: rptopts rptopt;
rptopts: rptopts sqlopt;
sqlopt: SAMPLD trignum { RUN(sql_option_sample(q, {$$, {&$1, &$2}})); };
sqlopt: SAMPLD trignum NUMBER { RUN(sql_option_sample_given(q, {$$, {&$1, &$2, &$3}})); };
sqlopt: SAMPLD trignum EVERY trignum NUMBER { RUN(sql_option_sample_given(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
sqlopt: FIRST trignum { RUN(sql_option_first(q, {$$, {&$1, &$2}})); };
sqlopt: FIRST trignum NUMBER { RUN(sql_option_first_given(q, {$$, {&$1, &$2, &$3}})); };
sqlopt: EXPLAIN { RUN(sql_option_explain(q, {$$, {&$1}})); };
sqlopt: EXPLAIN LITERAL savlex { RUN(sql_option_explain_answer(q, {$$, {&$1, &$2, &$3}})); };
sqlopt: NOOPTIMIZE { RUN(sql_option_no_optimize(q, {$$, {&$1}})); };
sqlopt: NEQUAL OPTIMIZE { RUN(sql_option_no_optimize(q, {$$, {&$1, &$2}})); };
sqlopt: LPTR trignum { RUN(sql_option_printer(q, {$$, {&$1, &$2}})); };
sqlopt: LPTR trignum NUMBER { RUN(sql_option_printer_channel(q, {$$, {&$1, &$2, &$3}})); };
sqlopt: GTOTAL LITERAL { RUN(sql_option_grand_total(q, {$$, {&$1, &$2}})); };
sqlopt: GRAND TOTAL LITERAL { RUN(sql_option_grand_total(q, {$$, {&$1, &$2, &$3}})); };
sqlopt: TOXML xmlopttail { RUN(sql_option_xml(q, {$$, {&$1, &$2}})); };
sqlopt: dmlnowait;
srchcnd: booltrm { $$ = $1; };
srchcnd: srchcnd OR booltrm { RUN(sql_or(q, {$$, {&$1, &$2, &$3}})); };
booltrm: boolfct { $$ = $1; };
booltrm: booltrm AND boolfct { RUN(sql_and(q, {$$, {&$1, &$2, &$3}})); };
boolfct: boolpri { $$ = $1; };
boolfct: NOT boolpri { RUN(sql_not(q, {$$, {&$1, &$2}})); };
boolpri: prdicat { $$ = $1; };
boolpri: OPAREN srchcnd CPAREN { $$ = $2; };
prdicat: compprd { RUN(sql_predicate(q, {$$, {&$1}})); };
prdicat: EVERY compprd { RUN(sql_every_predicate(q, {$$, {&$1, &$2}})); };
prdicat: exstprd { $$ = $1; };
exstprd: EXISTS in_ex subqury { RUN(sql_exists(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr coper subqury { RUN(sql_compare_subquery(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr coper quant subqury { RUN(sql_compare_quantified_subquery(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr IN subqury { RUN(sql_in_subquery(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr NOT IN subqury { RUN(sql_not_in_subquery(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr coper valexpr { RUN(sql_compare(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr BETWEEN valexpr AND valexpr { RUN(sql_between(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
compprd: valexpr NOT BETWEEN valexpr AND valexpr { RUN(sql_not_between(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
compprd: valexpr IN OPAREN valist CPAREN { RUN(sql_in_list(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
compprd: valexpr NOT IN OPAREN valist CPAREN { RUN(sql_not_in_list(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
compprd: valexpr SPOKEN LITERAL savlit { RUN(sql_said(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr NOT SPOKEN LITERAL savlit { RUN(sql_not_said(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
compprd: valexpr SPOKEN QUESTIONMARK { RUN(sql_said_marker(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr NOT SPOKEN QUESTIONMARK { RUN(sql_not_said_marker(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr MATCHES LITERAL savlit { RUN(sql_like(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr NOT MATCHES LITERAL savlit { RUN(sql_not_like(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
compprd: valexpr MATCHES QUESTIONMARK { RUN(sql_like_marker(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr NOT MATCHES QUESTIONMARK { RUN(sql_not_like_marker(q, {$$, {&$1, &$2, &$3, &$4}})); };
compprd: valexpr MATCHES LITERAL savlit ESCAPE LITERAL { RUN(sql_like_escape(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
compprd: valexpr NOT MATCHES LITERAL savlit ESCAPE LITERAL { RUN(sql_not_like_escape(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
compprd: valexpr MATCHES QUESTIONMARK ESCAPE LITERAL { RUN(sql_like_marker_escape(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
compprd: valexpr NOT MATCHES QUESTIONMARK ESCAPE LITERAL { RUN(sql_not_like_marker_escape(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
compprd: valexpr IS NULLVAL { RUN(sql_is_null(q, {$$, {&$1, &$2, &$3}})); };
compprd: valexpr IS NOT NULLVAL { RUN(sql_is_not_null(q, {$$, {&$1, &$2, &$3, &$4}})); };
quant: ANY { $$ = ParseValue::code(517); };
quant: ALL { $$ = ParseValue::code(37); };
valexpr: valex1 { RUN(sql_expression(q, {$$, {&$1}})); };
valexpr: NULLVAL { RUN(sql_null_value(q, {$$, {&$1}})); };
valex1: term { $$ = $1; };
valex1: valex1 PLUS term { RUN(sql_add(q, {$$, {&$1, &$2, &$3}})); };
valex1: valex1 MINUS term { RUN(sql_subtract(q, {$$, {&$1, &$2, &$3}})); };
valex1: valex1 VBAR VBAR term { RUN(sql_concatenate(q, {$$, {&$1, &$2, &$3, &$4}})); };
term: factor { $$ = $1; };
term: term STAR factor { RUN(sql_multiply(q, {$$, {&$1, &$2, &$3}})); };
term: term DIVIDE factor { RUN(sql_divide(q, {$$, {&$1, &$2, &$3}})); };
sqlfq: %empty { $$ = ParseValue{}; };
sqlfq: fquals { $$ = $1; };
factor: primary { $$ = $1; };
factor: MINUS primary { RUN(sql_negate(q, {$$, {&$1, &$2}})); };
factor: PLUS primary { RUN(sql_unary_plus(q, {$$, {&$1, &$2}})); };
primary: LITERAL savlex { RUN(sql_literal(q, {$$, {&$1, &$2}})); };
primary: NUMBER savlex { RUN(sql_number(q, {$$, {&$1, &$2}})); };
primary: CURTIME savlex { RUN(sql_current_time(q, {$$, {&$1, &$2}})); };
primary: CURDATE savlex { RUN(sql_current_date(q, {$$, {&$1, &$2}})); };
primary: ASSOCROW savlex { RUN(sql_association_row_value(q, {$$, {&$1, &$2}})); };
primary: SUBSTRING OPAREN valexpr FROM valexpr substrfor CPAREN { RUN(sql_substring(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
primary: TRIM OPAREN valexpr CPAREN { RUN(sql_trim_blanks(q, {$$, {&$1, &$2, &$3, &$4}})); };
primary: TRIM OPAREN trimfrom valexpr CPAREN { RUN(sql_trim(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
primary: UPPER OPAREN valexpr CPAREN { RUN(sql_upper(q, {$$, {&$1, &$2, &$3, &$4}})); };
primary: LOWER OPAREN valexpr CPAREN { RUN(sql_lower(q, {$$, {&$1, &$2, &$3, &$4}})); };
primary: CHARLENGTH OPAREN valexpr CPAREN { RUN(sql_char_length(q, {$$, {&$1, &$2, &$3, &$4}})); };
primary: USER savlex { RUN(sql_user_name(q, {$$, {&$1, &$2}})); };
primary: fieldnm { RUN(sql_field_value(q, {$$, {&$1}})); };
primary: EXPALIAS savcdsc { RUN(sql_alias_value(q, {$$, {&$1, &$2}})); };
primary: QUESTIONMARK { RUN(sql_marker_value(q, {$$, {&$1}})); };
primary: OPAREN valexpr CPAREN { RUN(sql_parenthesised(q, {$$, {&$1, &$2, &$3}})); };
primary: setfunc { RUN(sql_set_function_value(q, {$$, {&$1}})); };
primary: dsetfun { RUN(sql_distinct_set_function_value(q, {$$, {&$1}})); };
primary: castspec { RUN(sql_cast(q, {$$, {&$1}})); };
substrfor: %empty { RUN(sql_substring_to_end(q, {$$, {}})); };
substrfor: NOISE valexpr { RUN(sql_substring_length(q, {$$, {&$1, &$2}})); };
trimfrom: trimspec FROM { RUN(sql_trim_blank_from(q, {$$, {&$1, &$2}})); };
trimfrom: trimspec valexpr FROM { RUN(sql_trim_character_from(q, {$$, {&$1, &$2, &$3}})); };
trimfrom: valexpr FROM { RUN(sql_trim_both_from(q, {$$, {&$1, &$2}})); };
trimspec: BOTH { RUN(sql_trim_both(q, {$$, {&$1}})); };
trimspec: LEADING { RUN(sql_trim_leading(q, {$$, {&$1}})); };
trimspec: TRAILING { RUN(sql_trim_trailing(q, {$$, {&$1}})); };
castspec: CAST OPAREN valexpr AS setcast data_type CPAREN { $$ = $3; };
data_type: char_str_type;
data_type: exact_num_type;
data_type: approx_num_type;
data_type: datetime_type;
char_str_type: ZE_CHARACTER setcast { RUN(sql_type_character(q, {$$, {&$1, &$2}})); } len_stmt;
char_str_type: varchar { RUN(sql_type_varchar(q, {$$, {&$1}})); } len_stmt;
varchar: ZE_VARCHAR;
varchar: ZE_CHARACTER setcast ZE_VARYING;
len_stmt: %empty { RUN(sql_type_default_length(q, {$$, {}})); };
len_stmt: OPAREN trignum NUMBER CPAREN { RUN(sql_type_length(q, {$$, {&$1, &$2, &$3, &$4}})); };
exact_num_type: ZE_INTEGER { RUN(sql_type_integer(q, {$$, {&$1}})); };
exact_num_type: ZE_SMALLINT { RUN(sql_type_smallint(q, {$$, {&$1}})); };
exact_num_type: ZE_DECIMAL scaled_stmt { RUN(sql_type_decimal(q, {$$, {&$1, &$2}})); };
exact_num_type: ZE_NUMERIC scaled_stmt { RUN(sql_type_numeric(q, {$$, {&$1, &$2}})); };
scaled_stmt: %empty { RUN(sql_type_default_scale(q, {$$, {}})); };
scaled_stmt: OPAREN trignum NUMBER CPAREN { RUN(sql_type_precision(q, {$$, {&$1, &$2, &$3, &$4}})); };
scaled_stmt: OPAREN trignum NUMBER COMMA savnum trignum NUMBER CPAREN { RUN(sql_type_precision_scale(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
approx_num_type: ZE_FLOAT prec_stmt { RUN(sql_type_float(q, {$$, {&$1, &$2}})); };
approx_num_type: ZE_REAL { RUN(sql_type_real(q, {$$, {&$1}})); };
approx_num_type: DOUBLE setcast ZE_PRECISION { RUN(sql_type_double(q, {$$, {&$1, &$2, &$3}})); };
prec_stmt: %empty { RUN(sql_type_default_float_precision(q, {$$, {}})); };
prec_stmt: OPAREN trignum NUMBER CPAREN { RUN(sql_type_float_precision(q, {$$, {&$1, &$2, &$3, &$4}})); };
datetime_type: ZE_DATE { RUN(sql_type_date(q, {$$, {&$1}})); };
datetime_type: ZE_TIME { RUN(sql_type_time(q, {$$, {&$1}})); };
setfunc: SUM OPAREN Iset valexpr CPAREN { RUN(sql_sum_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
setfunc: AVERAGE OPAREN Iset valexpr CPAREN { RUN(sql_average_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
setfunc: MIN OPAREN Iset valexpr CPAREN { RUN(sql_min_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
setfunc: MAX OPAREN Iset valexpr CPAREN { RUN(sql_max_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
setfunc: COUNT OPAREN Iset valexpr CPAREN { RUN(sql_count_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
setfunc: COUNT OPAREN STAR CPAREN { RUN(sql_count_rows(q, {$$, {&$1, &$2, &$3, &$4}})); };
dsetfun: SUM OPAREN DISTINCT DIset valexpr CPAREN { RUN(sql_distinct_sum_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
dsetfun: AVERAGE OPAREN DISTINCT DIset valexpr CPAREN { RUN(sql_distinct_average_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
dsetfun: MIN OPAREN DISTINCT DIset valexpr CPAREN { RUN(sql_distinct_min_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
dsetfun: MAX OPAREN DISTINCT DIset valexpr CPAREN { RUN(sql_distinct_max_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
dsetfun: COUNT OPAREN DISTINCT DIset valexpr CPAREN { RUN(sql_distinct_count_argument(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
Iset: %empty { RUN(sql_set_function_enter(q, {$$, {}})); };
Iset: ALL { RUN(sql_set_function_enter(q, {$$, {&$1}})); };
DIset: %empty { RUN(sql_distinct_set_function_enter(q, {$$, {}})); };
Cknest: %empty { RUN(sql_nesting_check(q, {$$, {}})); };
valist: LITERAL savlex { RUN(sql_first_listed_literal(q, {$$, {&$1, &$2}})); };
valist: QUESTIONMARK { RUN(sql_first_listed_marker(q, {$$, {&$1}})); };
valist: valist COMMA LITERAL savlex { RUN(sql_next_listed_literal(q, {$$, {&$1, &$2, &$3, &$4}})); };
valist: valist COMMA QUESTIONMARK { RUN(sql_next_listed_marker(q, {$$, {&$1, &$2, &$3}})); };
retrieve: lstverb filname lstopt;
retrieve: lstverb filname;
retrieve: cntverb filname cntopt;
retrieve: cntverb filname;
retrieve: sumverb filname lstopt;
retrieve: sumverb filname;
retrieve: tioverb filname tioopt;
retrieve: tioverb filname;
retrieve: rfmverb filname rfmopt;
retrieve: rfmverb filname;
tioverb: TDUMP { RUN(retrieval_tape_dump(q, {$$, {&$1}})); };
tioverb: TLOAD { RUN(retrieval_tape_load(q, {$$, {&$1}})); };
rfmverb: SREFORMAT { RUN(retrieval_sorted_reformat(q, {$$, {&$1}})); };
rfmverb: REFORMAT { RUN(retrieval_reformat(q, {$$, {&$1}})); };
sumverb: SUM { RUN(retrieval_sum(q, {$$, {&$1}})); };
sumverb: STAT { RUN(retrieval_stat(q, {$$, {&$1}})); };
cntverb: COUNT { RUN(retrieval_count(q, {$$, {&$1}})); };
lstverb: SSELECT { RUN(retrieval_sorted_select(q, {$$, {&$1}})); };
lstverb: ESEARCH { RUN(retrieval_search(q, {$$, {&$1}})); };
lstverb: SEARCH { RUN(retrieval_search(q, {$$, {&$1}})); };
lstverb: QSELECT pprobel ISRETRIEVE { RUN(retrieval_select(q, {$$, {&$1, &$2, &$3}})); };
lstverb: SORT { RUN(retrieval_sort(q, {$$, {&$1}})); };
lstverb: LIST { RUN(retrieval_list(q, {$$, {&$1}})); };
lstverb: SORTLAB { RUN(retrieval_sort_label(q, {$$, {&$1}})); };
lstverb: LISTLAB { RUN(retrieval_list_label(q, {$$, {&$1}})); };
lstverb: CHKSUM { RUN(retrieval_checksum(q, {$$, {&$1}})); };
lstverb: SORTITM { RUN(retrieval_sort_item(q, {$$, {&$1}})); };
lstverb: LISTITM { RUN(retrieval_list_item(q, {$$, {&$1}})); };
lstopt: lstopt loption;
lstopt: loption;
cntopt: cntopt coption;
cntopt: coption;
tioopt: tioopt toption;
tioopt: toption;
rfmopt: rfmopt roption;
rfmopt: roption;
loption: selcrit;
loption: sortopt { RUN(retrieval_sort_option(q, {$$, {&$1}})); };
loption: saveopt;
loption: outpopt;
loption: lptropt;
loption: xmlopt;
loption: fieldnm pprobex PNTOKEN { RUN(retrieval_field(q, {$$, {&$1, &$2, &$3}})); };
loption: fieldnm pprobex PNTOKEN fquals { RUN(retrieval_field_qualified(q, {$$, {&$1, &$2, &$3, &$4}})); };
loption: fieldnm pprobex PYTOKEN twhen { RUN(retrieval_field_pick(q, {$$, {&$1, &$2, &$3, &$4}})); };
loption: fieldnm pprobex PYTOKEN twhen fquals twhen { RUN(retrieval_field_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
loption: EXPID { RUN(retrieval_explicit_id(q, {$$, {&$1}})); };
loption: REQUIRE { RUN(retrieval_require(q, {$$, {&$1}})); };
loption: WITHIN { RUN(retrieval_within(q, {$$, {&$1}})); };
loption: INQUIRE { RUN(retrieval_inquire(q, {$$, {&$1}})); };
loption: SQUAWK { RUN(retrieval_squawk(q, {$$, {&$1}})); };
loption: ALL_MATCH { RUN(retrieval_all_match(q, {$$, {&$1}})); };
loption: NO_MATCH { RUN(retrieval_no_match(q, {$$, {&$1}})); };
loption: NO_SELECT { RUN(retrieval_no_select(q, {$$, {&$1}})); };
loption: EXPLAIN { RUN(retrieval_explain(q, {$$, {&$1}})); };
loption: EXPLAIN LITERAL savlex { RUN(retrieval_explain_answer(q, {$$, {&$1, &$2, &$3}})); };
loption: NOOPTIMIZE { RUN(retrieval_no_optimize(q, {$$, {&$1}})); };
loption: EXPLODE { RUN(retrieval_explode(q, {$$, {&$1}})); };
coption: selcrit;
coption: lptropt;
coption: xmlopt;
coption: WITHIN EXPID { RUN(retrieval_within_id(q, {$$, {&$1, &$2}})); };
coption: REQUIRE { RUN(retrieval_require(q, {$$, {&$1}})); };
toption: mtuspec;
toption: blkspec;
toption: selcrit;
toption: lptropt;
toption: xmlopt;
toption: sortopt { RUN(retrieval_sort_option(q, {$$, {&$1}})); };
toption: EXPID { RUN(retrieval_explicit_id(q, {$$, {&$1}})); };
toption: HEADER trightx LITERAL { RUN(retrieval_tape_heading(q, {$$, {&$1, &$2, &$3}})); };
toption: HDRSUP { RUN(retrieval_heading_suppressed(q, {$$, {&$1}})); };
toption: FORCE { RUN(retrieval_force(q, {$$, {&$1}})); };
toption: REQUIRE { RUN(retrieval_require(q, {$$, {&$1}})); };
toption: INQUIRE { RUN(retrieval_inquire(q, {$$, {&$1}})); };
toption: OWRITE { RUN(retrieval_overwrite(q, {$$, {&$1}})); };
toption: LBLMIC { RUN(retrieval_label_reality(q, {$$, {&$1}})); };
toption: LBLADD { RUN(retrieval_label_pick(q, {$$, {&$1}})); };
toption: LBLPRM { RUN(retrieval_label_information(q, {$$, {&$1}})); };
toption: IDONLY { RUN(retrieval_tape_id_only(q, {$$, {&$1}})); };
toption: NOPAGE { RUN(retrieval_tape_no_page(q, {$$, {&$1}})); };
toption: IDSUP { RUN(retrieval_tape_id_suppressed(q, {$$, {&$1}})); };
roption: mtuspec;
roption: blkspec;
roption: selcrit;
roption: lptropt;
roption: xmlopt;
roption: sortopt { RUN(retrieval_sort_option(q, {$$, {&$1}})); };
roption: EXPID { RUN(retrieval_explicit_id(q, {$$, {&$1}})); };
roption: REQUIRE { RUN(retrieval_require(q, {$$, {&$1}})); };
roption: INQUIRE { RUN(retrieval_inquire(q, {$$, {&$1}})); };
roption: LBLMIC { RUN(retrieval_label_reality(q, {$$, {&$1}})); };
roption: LBLADD { RUN(retrieval_label_pick(q, {$$, {&$1}})); };
roption: LBLPRM { RUN(retrieval_label_information(q, {$$, {&$1}})); };
roption: outpopt;
roption: fieldnm pprobex PNTOKEN { RUN(retrieval_reformat_field(q, {$$, {&$1, &$2, &$3}})); };
roption: fieldnm pprobex PYTOKEN twhen { RUN(retrieval_reformat_field(q, {$$, {&$1, &$2, &$3, &$4}})); };
selcrit: Rsetsel cexpr { RUN(retrieval_phrase(q, {$$, {&$1, &$2}})); };
selcrit: Rsetsel CAND cexpr { RUN(retrieval_and_phrase(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel COR cexpr { RUN(retrieval_or_phrase(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel wexpr { RUN(retrieval_with(q, {$$, {&$1, &$2}})); };
selcrit: Rsetsel AND wexpr { RUN(retrieval_and_with(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel OR wexpr { RUN(retrieval_or_with(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel whexpr { RUN(retrieval_when(q, {$$, {&$1, &$2}})); };
selcrit: Rsetsel AND whexpr { RUN(retrieval_and_when(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel OR whexpr { RUN(retrieval_or_when(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel FIRST trignum { RUN(retrieval_first(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel FIRST trignum NUMBER { RUN(retrieval_first_given(q, {$$, {&$1, &$2, &$3, &$4}})); };
selcrit: Rsetsel SAMPLD trignum { RUN(retrieval_sample(q, {$$, {&$1, &$2, &$3}})); };
selcrit: Rsetsel SAMPLD trignum NUMBER { RUN(retrieval_sample_given(q, {$$, {&$1, &$2, &$3, &$4}})); };
selcrit: Rsetsel TO trignum NUMBER { RUN(retrieval_to_list(q, {$$, {&$1, &$2, &$3, &$4}})); };
selcrit: Rsetsel FROM trignum NUMBER { RUN(retrieval_from_list(q, {$$, {&$1, &$2, &$3, &$4}})); };
selcrit: NOIDX { RUN(retrieval_no_index(q, {$$, {&$1}})); };
selcrit: REQIDX { RUN(retrieval_require_index(q, {$$, {&$1}})); };
sortopt: BY fieldnm { RUN(retrieval_by(q, {$$, {&$1, &$2}})); };
sortopt: BY fieldnm fquals { RUN(retrieval_by_qualified(q, {$$, {&$1, &$2, &$3}})); };
sortopt: BYDSC fieldnm { RUN(retrieval_by_descending(q, {$$, {&$1, &$2}})); };
sortopt: BYDSC fieldnm fquals { RUN(retrieval_by_descending_qualified(q, {$$, {&$1, &$2, &$3}})); };
sortopt: BYEXP pprobe PNTOKEN fieldnm { RUN(retrieval_by_exploded(q, {$$, {&$1, &$2, &$3, &$4}})); };
sortopt: BYEXP pprobe PNTOKEN fieldnm fquals { RUN(retrieval_by_exploded_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
sortopt: BYEXP pprobe PYTOKEN fieldnm twhen { RUN(retrieval_by_exploded(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
sortopt: BYEXP pprobe PYTOKEN fieldnm twhen fquals twhen { RUN(retrieval_by_exploded_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
sortopt: BYEXDSC pprobe PNTOKEN fieldnm { RUN(retrieval_by_exploded_descending(q, {$$, {&$1, &$2, &$3, &$4}})); };
sortopt: BYEXDSC pprobe PNTOKEN fieldnm fquals { RUN(retrieval_by_exploded_descending_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
sortopt: BYEXDSC pprobe PYTOKEN fieldnm twhen { RUN(retrieval_by_exploded_descending(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
sortopt: BYEXDSC pprobe PYTOKEN fieldnm twhen fquals twhen { RUN(retrieval_by_exploded_descending_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: IDONLY { RUN(retrieval_id_only(q, {$$, {&$1}})); };
outpopt: IDSUP { RUN(retrieval_id_suppressed(q, {$$, {&$1}})); };
outpopt: HDRSUP { RUN(retrieval_heading_suppressed(q, {$$, {&$1}})); };
outpopt: NOSPLIT { RUN(retrieval_no_split(q, {$$, {&$1}})); };
outpopt: AVERAGE savkwd fieldnm noatph { RUN(retrieval_average(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: AVERAGE savkwd fieldnm noatph fquals { RUN(retrieval_average_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: AVERAGE savkwd fieldnm noatph NONULLS { RUN(retrieval_average_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: AVERAGE savkwd fieldnm noatph fquals NONULLS { RUN(retrieval_average_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: BREAKON pprobex PNTOKEN trigtex fieldnm { RUN(retrieval_break_on(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: BREAKON pprobex PNTOKEN trigtex fieldnm fquals { RUN(retrieval_break_on_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex { RUN(retrieval_break_on_pick(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex fquals { RUN(retrieval_break_on_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: BREAKON pprobex PNTOKEN trigtex LITERAL savlit fieldnm { RUN(retrieval_break_on_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: BREAKON pprobex PNTOKEN trigtex LITERAL savlit fieldnm fquals { RUN(retrieval_break_on_text_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit { RUN(retrieval_break_on_pick_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit trigtex fquals { RUN(retrieval_break_on_pick_text_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10}})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex fieldnm { RUN(retrieval_break_suppress(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex fieldnm fquals { RUN(retrieval_break_suppress_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex { RUN(retrieval_break_suppress_pick(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex fquals { RUN(retrieval_break_suppress_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex LITERAL savlit fieldnm { RUN(retrieval_break_suppress_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex LITERAL savlit fieldnm fquals { RUN(retrieval_break_suppress_text_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit { RUN(retrieval_break_suppress_pick_text(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit trigtex fquals { RUN(retrieval_break_suppress_pick_text_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10}})); };
outpopt: CALC fieldnm noatph { RUN(retrieval_calc(q, {$$, {&$1, &$2, &$3}})); };
outpopt: CALC fieldnm noatph fquals { RUN(retrieval_calc_qualified(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: ENUM savkwd fieldnm noatph { RUN(retrieval_enum(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: ENUM savkwd fieldnm noatph fquals { RUN(retrieval_enum_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: ENUM savkwd fieldnm noatph NONULLS { RUN(retrieval_enum_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: ENUM savkwd fieldnm noatph fquals NONULLS { RUN(retrieval_enum_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: MAX savkwd fieldnm noatph { RUN(retrieval_max(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: MAX savkwd fieldnm noatph fquals { RUN(retrieval_max_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: MAX savkwd fieldnm noatph NONULLS { RUN(retrieval_max_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: MAX savkwd fieldnm noatph fquals NONULLS { RUN(retrieval_max_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: MIN savkwd fieldnm noatph { RUN(retrieval_min(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: MIN savkwd fieldnm noatph fquals { RUN(retrieval_min_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: MIN savkwd fieldnm noatph NONULLS { RUN(retrieval_min_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: MIN savkwd fieldnm noatph fquals NONULLS { RUN(retrieval_min_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: PERCENT trigtex fieldnm noatph { RUN(retrieval_percent(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: PERCENT trigtex fieldnm noatph fquals { RUN(retrieval_percent_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: PERCENT trigtex LITERAL setppre fieldnm noatph { RUN(retrieval_percent_places(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
outpopt: PERCENT trigtex LITERAL setppre fieldnm noatph fquals { RUN(retrieval_percent_places_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: TOTAL pprobex PNTOKEN fieldnm { RUN(retrieval_total(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: TOTAL pprobex PNTOKEN fieldnm fquals { RUN(retrieval_total_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: TOTAL pprobex PYTOKEN fieldnm twhen { RUN(retrieval_total_pick(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: TOTAL pprobex PYTOKEN fieldnm twhen fquals twhen { RUN(retrieval_total_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
outpopt: GTOTAL trigtex LITERAL { RUN(retrieval_grand_total(q, {$$, {&$1, &$2, &$3}})); };
outpopt: GRAND TOTAL trigtex LITERAL { RUN(retrieval_grand_total(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: TRANSPORT savkwd fieldnm noatph { RUN(retrieval_transport(q, {$$, {&$1, &$2, &$3, &$4}})); };
outpopt: TRANSPORT savkwd fieldnm noatph fquals { RUN(retrieval_transport_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
outpopt: rptopt;
wexpr: OPAREN wexpr1 CPAREN { $$ = $2; };
wexpr: WITH withinit EVERY { RUN(retrieval_every(q, {$$, {&$1, &$2, &$3}})); } condexp { RUN(retrieval_with_every_condition(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
wexpr: WITH withinit NEQUAL EVERY { RUN(retrieval_every(q, {$$, {&$1, &$2, &$3, &$4}})); } condexp { RUN(retrieval_with_not_every_condition(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
wexpr: WITH withinit condexp { RUN(retrieval_with_condition(q, {$$, {&$1, &$2, &$3}})); };
wexpr: WITH withinit NEQUAL condexp { RUN(retrieval_with_not_condition(q, {$$, {&$1, &$2, &$3, &$4}})); };
wexpr1: wexpr1 AND wexpr { RUN(retrieval_phrases_and(q, {$$, {&$1, &$2, &$3}})); };
wexpr1: wexpr1 OR wexpr { RUN(retrieval_phrases_or(q, {$$, {&$1, &$2, &$3}})); };
wexpr1: wexpr { RUN(retrieval_phrases_first(q, {$$, {&$1}})); };
condexp: condexp CAND cndexp { RUN(retrieval_conditions_and(q, {$$, {&$1, &$2, &$3}})); };
condexp: condexp COR cndexp { RUN(retrieval_conditions_or(q, {$$, {&$1, &$2, &$3}})); };
condexp: condexp COR LITERAL { RUN(retrieval_conditions_or_value(q, {$$, {&$1, &$2, &$3}})); };
condexp: cndexp { RUN(retrieval_conditions_first(q, {$$, {&$1}})); };
cndexp: OPAREN condexp CPAREN { $$ = $2; };
cndexp: pcexpr { RUN(retrieval_comparison(q, {$$, {&$1}})); };
cndexp: cexpr { RUN(retrieval_comparison(q, {$$, {&$1}})); };
whexpr: OPAREN whexpr1 CPAREN { $$ = $2; };
whexpr: WHEN wheninit EVERY condexp { RUN(retrieval_when_every_condition(q, {$$, {&$1, &$2, &$3, &$4}})); };
whexpr: WHEN wheninit NEQUAL EVERY condexp { RUN(retrieval_when_not_every_condition(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
whexpr: WHEN wheninit condexp { RUN(retrieval_when_condition(q, {$$, {&$1, &$2, &$3}})); };
whexpr: WHEN wheninit NEQUAL condexp { RUN(retrieval_when_not_condition(q, {$$, {&$1, &$2, &$3, &$4}})); };
whexpr1: whexpr1 AND whexpr { RUN(retrieval_phrases_and(q, {$$, {&$1, &$2, &$3}})); };
whexpr1: whexpr1 OR whexpr { RUN(retrieval_phrases_or(q, {$$, {&$1, &$2, &$3}})); };
whexpr1: whexpr { RUN(retrieval_phrases_first(q, {$$, {&$1}})); };
pcexpr: fieldnm pprobe PYTOKEN trigtex { RUN(retrieval_not_empty(q, {$$, {&$1, &$2, &$3, &$4}})); };
pcexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex { RUN(retrieval_not_empty_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
pcexpr: fieldnm pprobe PNTOKEN { RUN(retrieval_not_empty(q, {$$, {&$1, &$2, &$3}})); };
pcexpr: fieldnm pprobe PNTOKEN fquals { RUN(retrieval_not_empty_qualified(q, {$$, {&$1, &$2, &$3, &$4}})); };
cexpr: cexpr LITERAL trigtex { RUN(retrieval_further_value(q, {$$, {&$1, &$2, &$3}})); };
cexpr: fieldnm pprobe PNTOKEN ISNULL { RUN(retrieval_is_null(q, {$$, {&$1, &$2, &$3, &$4}})); };
cexpr: fieldnm pprobe PNTOKEN fquals ISNULL { RUN(retrieval_is_null_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex ISNULL { RUN(retrieval_is_null(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex ISNULL { RUN(retrieval_is_null_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PNTOKEN NOTNULL { RUN(retrieval_not_null(q, {$$, {&$1, &$2, &$3, &$4}})); };
cexpr: fieldnm pprobe PNTOKEN fquals NOTNULL { RUN(retrieval_not_null_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex NOTNULL { RUN(retrieval_not_null(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex NOTNULL { RUN(retrieval_not_null_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PNTOKEN rcoper LITERAL trigtex { RUN(retrieval_compare_value(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper LITERAL trigtex { RUN(retrieval_compare_value_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper LITERAL trigtex { RUN(retrieval_compare_value(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper LITERAL trigtex { RUN(retrieval_compare_value_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex LITERAL trigtex { RUN(retrieval_equals_value(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex LITERAL trigtex { RUN(retrieval_equals_value_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
cexpr: fieldnm pprobe PNTOKEN rcoper fieldn2 trigtex { RUN(retrieval_compare_fields(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper fieldn2 trigtex { RUN(retrieval_compare_fields_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PNTOKEN rcoper fieldn2 trigtex fquals2 trigtex { RUN(retrieval_compare_fields_second_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper fieldn2 trigtex fquals2 trigtex { RUN(retrieval_compare_fields_both_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper fieldn2 trigtex { RUN(retrieval_compare_fields_pick(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper fieldn2 trigtex { RUN(retrieval_compare_fields_pick_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper fieldn2 trigtex fquals2 trigtex { RUN(retrieval_compare_fields_pick_second_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9}})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper fieldn2 trigtex fquals2 trigtex { RUN(retrieval_compare_fields_pick_both_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11}})); };
cexpr: cexpr cexcon { RUN(retrieval_further_comparison(q, {$$, {&$1, &$2}})); };
cexpr: cexcon { $$ = $1; };
fieldnm: FIELDNM savlex savcdsc { RUN(field_name(q, {$$, {&$1, &$2, &$3}})); };
fieldnm: ASFIELD savlex { RUN(field_as_name(q, {$$, {&$1, &$2}})); };
fieldnm: EVAL trigtex LITERAL savlex { RUN(field_eval_literal(q, {$$, {&$1, &$2, &$3, &$4}})); };
fieldnm: EVAL trigtex EVALTEXT savlex { RUN(field_eval_text(q, {$$, {&$1, &$2, &$3, &$4}})); };
fieldn2: FIELDNM savlex savcdsc { RUN(second_field_name(q, {$$, {&$1, &$2, &$3}})); };
fieldn2: EVAL trigtex LITERAL savlex { RUN(second_field_eval(q, {$$, {&$1, &$2, &$3, &$4}})); };
fquals: fldqual { RUN(qualifier_list_start(q, {$$, {&$1}})); };
fquals: fquals fldqual { RUN(qualifier_list_next(q, {$$, {&$1, &$2}})); };
fquals2: fldqual { RUN(second_qualifier_list_start(q, {$$, {&$1}})); };
fquals2: fquals fldqual { RUN(second_qualifier_list_next(q, {$$, {&$1, &$2}})); };
fldqual: AS savtok trigtex LITERAL fqualit { RUN(qualifier_as(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqual: AS savtok trigtex FIELDNM fqualit { RUN(qualifier_as(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqual: IMPLICAS fqualit { $$ = ParseValue::code(260); };
fldqual: ASSOC savtok trigtex LITERAL fqualit { RUN(qualifier_assoc(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqual: ASSOCWITH savtok trigtex FIELDNM fqualit savfld { RUN(qualifier_assoc_with(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); };
fldqual: COLHDG savtok trigtex LITERAL fqualit { $$ = ParseValue::code(304); };
fldqual: CONV savtok trigtex LITERAL fqualit { $$ = ParseValue::code(301); };
fldqual: DISPLIKE savtok trigtex FIELDNM fqualit savfld { $$ = ParseValue::code(305); };
fldqual: DISPLIKE savtok trigtex EXPALIAS savcdsc { RUN(qualifier_display_like_alias(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
fldqual: FMT savtok trigtex LITERAL fqualit { $$ = ParseValue::code(276); };
fldqual: MVALUE savtok { RUN(qualifier_multivalued(q, {$$, {&$1, &$2}})); };
fldqual: SVALUE savtok { RUN(qualifier_singlevalued(q, {$$, {&$1, &$2}})); };
rptopt: COLSUP { RUN(report_column_headings_off(q, {$$, {&$1}})); };
rptopt: AUXPORT { RUN(report_auxiliary_printer(q, {$$, {&$1}})); };
rptopt: SUPPRESS COLUMN HEADER { RUN(report_column_headings_off(q, {$$, {&$1, &$2, &$3}})); };
rptopt: DBLSPC { RUN(report_double_space(q, {$$, {&$1}})); };
rptopt: DOUBLE SPACE { RUN(report_double_space(q, {$$, {&$1, &$2}})); };
rptopt: NOPAGE { RUN(report_no_page(q, {$$, {&$1}})); };
rptopt: VERT { RUN(report_vertical(q, {$$, {&$1}})); };
rptopt: COLSPC trignum { RUN(report_col_spaces(q, {$$, {&$1, &$2}})); };
rptopt: COLUMN SPACES trignum { RUN(report_column_spaces(q, {$$, {&$1, &$2, &$3}})); };
rptopt: COLSPC trignum NUMBER { RUN(report_column_spaces_given(q, {$$, {&$1, &$2, &$3}})); };
rptopt: COLUMN SPACES trignum NUMBER { RUN(report_column_spaces_given(q, {$$, {&$1, &$2, &$3, &$4}})); };
rptopt: COUNTSUP { RUN(report_count_suppressed(q, {$$, {&$1}})); };
rptopt: COUNT SUPPRESS { RUN(report_count_suppressed(q, {$$, {&$1, &$2}})); };
rptopt: DETSUP { RUN(report_detail_suppressed(q, {$$, {&$1}})); };
rptopt: SUPPRESS DETAIL { RUN(report_detail_suppressed(q, {$$, {&$1, &$2}})); };
rptopt: FOOTING trightx LITERAL { RUN(report_footing(q, {$$, {&$1, &$2, &$3}})); };
rptopt: HEADER trightx LITERAL { RUN(report_heading(q, {$$, {&$1, &$2, &$3}})); };
rptopt: HEADER trightx DEFAULT { RUN(report_default_heading(q, {$$, {&$1, &$2, &$3}})); };
rptopt: FORCE { RUN(report_force(q, {$$, {&$1}})); };
rptopt: FRMFEED { RUN(report_form_feed(q, {$$, {&$1}})); };
rptopt: MARGIN trignum NUMBER { RUN(report_margin(q, {$$, {&$1, &$2, &$3}})); };
rptopt: NO_WARN { RUN(report_no_warnings(q, {$$, {&$1}})); };
filname: featum DICT FILEN { RUN(retrieval_dictionary_file(q, {$$, {&$1, &$2, &$3}})); };
filname: featum FILEN { RUN(retrieval_file(q, {$$, {&$1, &$2}})); };
filname: featum XMLDATA EXPID savlex EXPID savlit { RUN(retrieval_xmldata_file(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6}})); } udict { RUN(retrieval_xmldata_dictionary(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8}})); };
mtuspec: MTU_K trignum { RUN(retrieval_tape_unit(q, {$$, {&$1, &$2}})); };
mtuspec: MTU_K trignum NUMBER { RUN(retrieval_tape_unit_given(q, {$$, {&$1, &$2, &$3}})); };
blkspec: BLK trignum { RUN(retrieval_block_size(q, {$$, {&$1, &$2}})); };
blkspec: BLK trignum NUMBER { RUN(retrieval_block_size_given(q, {$$, {&$1, &$2, &$3}})); };
xmlopt: TOXML xmlopttail { RUN(xml_output(q, {$$, {&$1, &$2}})); };
xmlopttail: %empty;
xmlopttail: xmlopttail WITHDTD { RUN(xml_with_dtd(q, {$$, {&$1, &$2}})); };
xmlopttail: xmlopttail ELEMENTS { RUN(xml_elements(q, {$$, {&$1, &$2}})); };
xmlopttail: xmlopttail WITHSCHEMA { RUN(xml_with_schema(q, {$$, {&$1, &$2}})); };
xmlopttail: xmlopttail SCHEMAONLY { RUN(xml_schema_only(q, {$$, {&$1, &$2}})); };
xmlopttail: xmlopttail XMLMAPPING trigtex LITERAL { RUN(xml_mapping_name(q, {$$, {&$1, &$2, &$3, &$4}})); };
xmlopttail: xmlopttail TO trigtex LITERAL { RUN(xml_to_file(q, {$$, {&$1, &$2, &$3, &$4}})); };
xmlopttail: xmlopttail USINGXSL trigtex LITERAL { RUN(xml_style_sheet(q, {$$, {&$1, &$2, &$3, &$4}})); };
lptropt: LPTR trignum { RUN(retrieval_printer(q, {$$, {&$1, &$2}})); };
lptropt: LPTR trignum NUMBER { RUN(retrieval_printer_channel(q, {$$, {&$1, &$2, &$3}})); };
saveopt: SAVING fieldnm { RUN(retrieval_saving(q, {$$, {&$1, &$2}})); };
saveopt: SAVING fieldnm fquals { RUN(retrieval_saving_qualified(q, {$$, {&$1, &$2, &$3}})); };
saveopt: SAVING fieldnm NONULLS { RUN(retrieval_saving_no_nulls(q, {$$, {&$1, &$2, &$3}})); };
saveopt: SAVING fieldnm fquals NONULLS { RUN(retrieval_saving_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4}})); };
saveopt: SAVING KUNIQUE fieldnm { RUN(retrieval_saving_unique(q, {$$, {&$1, &$2, &$3}})); };
saveopt: SAVING KUNIQUE fieldnm fquals { RUN(retrieval_saving_unique_qualified(q, {$$, {&$1, &$2, &$3, &$4}})); };
saveopt: SAVING KUNIQUE fieldnm NONULLS { RUN(retrieval_saving_unique_no_nulls(q, {$$, {&$1, &$2, &$3, &$4}})); };
saveopt: SAVING KUNIQUE fieldnm fquals NONULLS { RUN(retrieval_saving_unique_qualified_no_nulls(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexcon: rcoper Pnoq LITERAL Pqok trigtex { RUN(retrieval_compare_current_value(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexcon: rcoper Pnoq fieldn2 Pqok trigtex { RUN(retrieval_compare_second_field(q, {$$, {&$1, &$2, &$3, &$4, &$5}})); };
cexcon: rcoper Pnoq fieldn2 Pqok trigtex fquals2 trigtex { RUN(retrieval_compare_second_field_qualified(q, {$$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7}})); };
rcoper: SPOKEN trigtex { RUN(retrieval_said(q, {$$, {&$1, &$2}})); };
rcoper: MATCHES trigtex { RUN(retrieval_like(q, {$$, {&$1, &$2}})); };
rcoper: NMATCH trigtex { RUN(retrieval_unlike(q, {$$, {&$1, &$2}})); };
rcoper: coper;
coper: GREATER trigtex { RUN(retrieval_greater(q, {$$, {&$1, &$2}})); };
coper: EQUAL trigtex { RUN(retrieval_equal(q, {$$, {&$1, &$2}})); };
coper: GREATEQ trigtex { RUN(retrieval_greater_equal(q, {$$, {&$1, &$2}})); };
coper: LESS trigtex { RUN(retrieval_less(q, {$$, {&$1, &$2}})); };
coper: NEQUAL trigtex { RUN(retrieval_not_equal(q, {$$, {&$1, &$2}})); };
coper: LESSEQ trigtex { RUN(retrieval_less_equal(q, {$$, {&$1, &$2}})); };
in_ex: %empty { RUN(marker_in_ex(q)); };
not_ex: %empty { RUN(marker_not_ex(q)); };
chkset: %empty { RUN(marker_chkset(q)); };
knsel: %empty { RUN(marker_knsel(q)); };
kfrom: %empty { RUN(marker_kfrom(q)); };
selval: %empty { RUN(marker_selval(q, !yyla.empty())); };
ivalhdr: %empty { RUN(marker_ivalhdr(q, !yyla.empty())); };
featum: %empty { RUN(marker_featum(q)); };
Rsetsel: %empty { RUN(marker_Rsetsel(q)); };
withinit: %empty { RUN(marker_withinit(q)); };
wheninit: %empty { RUN(marker_wheninit(q)); };
Pnoq: %empty { RUN(marker_Pnoq(q)); };
Pqok: %empty { RUN(marker_Pqok(q)); };
trightx: %empty { RUN(marker_trightx(q)); };
trigtex: %empty { RUN(marker_trigtex(q)); };
pprobe: %empty { RUN(marker_pprobe(q)); };
pprobel: %empty { RUN(marker_pprobel(q)); };
pprobex: %empty { RUN(marker_pprobex(q)); };
noatph: %empty { RUN(marker_noatph(q)); };
twhen: %empty { RUN(marker_twhen(q)); };
savnum: %empty { RUN(marker_savnum(q)); };
savcdsc: %empty { RUN(marker_savcdsc(q)); };
savfld: %empty { RUN(marker_savfld(q)); };
savlex: %empty { RUN(marker_savlex(q)); };
savtok: %empty { RUN(marker_savtok(q)); };
savkwd: %empty { RUN(marker_savkwd(q)); };
savlit: %empty { RUN(marker_savlit(q)); };
fqualit: %empty { RUN(marker_fqualit(q)); };
trignum: %empty { RUN(marker_trignum(q)); };
setppre: %empty { RUN(marker_setppre(q)); };
setgb: %empty { RUN(marker_setgb(q)); };
setcast: %empty { RUN(marker_setcast(q)); };

%%
