// The one grammar of query sentences: the retrieval language, SQL and the XML output clauses.
// Rules are written in their numeric order, so that the generator's rule numbers are the ones
// the action functions receive. Conflicts: 115 shift/reduce, every one resolved by shifting;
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
#include "query/parse/markers.h"
#include "query/parse/parser.h"
#include "query/parse/retrieval_actions.h"
#include "query/parse/rule_groups.h"
#include "query/parse/sql_actions.h"

namespace kestrune::grammar {
int yylex(ParseValue* value, QueryParse& q);
}  // namespace kestrune::grammar

// Runs an action; a nonzero result ends the parse with that code.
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
union: sfwlist { RUN(rule_action(q, RuleGroup::sql_query, 16, $$, {&$1})); };
updverb: UPDATE { RUN(rule_action(q, RuleGroup::sql_change, 17, $$, {&$1})); };
update: updfile setcl wherecl whencl { RUN(rule_action(q, RuleGroup::sql_change, 18, $$, {&$1, &$2, &$3, &$4})); };
updfile: tabpri { RUN(rule_action(q, RuleGroup::sql_change, 19, $$, {&$1})); };
setcl: COR setlist;
setlist: action;
setlist: setlist COMMA action;
action: fieldnm EQUAL valexpr { RUN(rule_action(q, RuleGroup::sql_change, 23, $$, {&$1, &$2, &$3})); };
action: ASSOCROW EQUAL valexpr { RUN(rule_action(q, RuleGroup::sql_change, 24, $$, {&$1, &$2, &$3})); };
action: fieldnm EQUAL DEFAULT { RUN(rule_action(q, RuleGroup::sql_change, 25, $$, {&$1, &$2, &$3})); };
action: fieldnm EQUAL LESS vallist GREATER { RUN(rule_action(q, RuleGroup::sql_change, 26, $$, {&$1, &$2, &$3, &$4, &$5})); };
delverb: DELETE { RUN(rule_action(q, RuleGroup::sql_change, 27, $$, {&$1})); };
delete: delfile wherecl;
delfile: FROM tabpri { RUN(rule_action(q, RuleGroup::sql_change, 29, $$, {&$1, &$2})); };
dmlopts: dmlopt;
dmlopts: dmlopts dmlopt;
dmlopt: SQUAWK { RUN(rule_action(q, RuleGroup::sql_change, 32, $$, {&$1})); };
dmlopt: EXPLAIN { RUN(rule_action(q, RuleGroup::sql_change, 33, $$, {&$1})); };
dmlopt: EXPLAIN LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_change, 34, $$, {&$1, &$2, &$3})); };
dmlopt: NOOPTIMIZE { RUN(rule_action(q, RuleGroup::sql_change, 35, $$, {&$1})); };
dmlopt: NEQUAL OPTIMIZE { RUN(rule_action(q, RuleGroup::sql_change, 36, $$, {&$1, &$2})); };
dmlopt: dmlnowait;
dmlnowait: NOWAIT { RUN(rule_action(q, RuleGroup::sql_change, 38, $$, {&$1})); };
insverb: INSERT { RUN(rule_action(q, RuleGroup::sql_change, 39, $$, {&$1})); };
insert: insfile ocolumn mvfile insdata { RUN(rule_action(q, RuleGroup::sql_change, 40, $$, {&$1, &$2, &$3, &$4})); };
mvfile: %empty { RUN(rule_action(q, RuleGroup::sql_change, 41, $$, {})); };
nounnest: %empty { RUN(rule_action(q, RuleGroup::sql_change, 42, $$, {})); };
mayunnest: %empty { RUN(rule_action(q, RuleGroup::sql_change, 43, $$, {})); };
insfile: INTO nounnest tabpri mayunnest { RUN(rule_action(q, RuleGroup::sql_change, 44, $$, {&$1, &$2, &$3, &$4})); };
ocolumn: %empty { RUN(rule_action(q, RuleGroup::sql_change, 45, $$, {})); };
ocolumn: OPAREN collist CPAREN;
collist: collista;
collist: collist COMMA collista;
collista: fieldnm { RUN(rule_action(q, RuleGroup::sql_change, 49, $$, {&$1})); };
collista: ASSOCROW { RUN(rule_action(q, RuleGroup::sql_change, 50, $$, {&$1})); };
insdata: VALUES markpos OPAREN attlist CPAREN {};
insdata: QSELECT markpos squery { RUN(rule_action(q, RuleGroup::sql_change, 52, $$, {&$1, &$2, &$3})); };
insdata: DEFAULT VALUES { RUN(rule_action(q, RuleGroup::sql_change, 53, $$, {&$1, &$2})); };
insopts: dmlopt;
insopts: insopt;
insopts: insopts dmlopt;
insopts: insopts insopt;
insopt: SAMPLD trignum { RUN(rule_action(q, RuleGroup::sql_change, 58, $$, {&$1, &$2})); };
insopt: SAMPLD trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_change, 59, $$, {&$1, &$2, &$3})); };
insopt: SAMPLD trignum EVERY trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_change, 60, $$, {&$1, &$2, &$3, &$4, &$5})); };
insopt: FIRST trignum { RUN(rule_action(q, RuleGroup::sql_change, 61, $$, {&$1, &$2})); };
insopt: FIRST trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_change, 62, $$, {&$1, &$2, &$3})); };
attlist: attrib { RUN(rule_action(q, RuleGroup::sql_change, 63, $$, {&$1})); };
attlist: attlist COMMA attrib { RUN(rule_action(q, RuleGroup::sql_change, 64, $$, {&$1, &$2, &$3})); };
attrib: valexpr { $$ = $1; };
attrib: LESS vallist GREATER { $$ = $2; };
vallist: valexpr { RUN(rule_action(q, RuleGroup::sql_change, 67, $$, {&$1})); };
vallist: vallist COMMA valexpr { RUN(rule_action(q, RuleGroup::sql_change, 68, $$, {&$1, &$2, &$3})); };
markpos: %empty { RUN(rule_action(q, RuleGroup::sql_change, 69, $$, {})); };
squery: FROM kfrom fromcl QSELECT outcols tabexpr chkset;
calverb: CALL { RUN(rule_action(q, RuleGroup::sql_statement, 71, $$, {&$1})); };
cmpcall: %empty;
cmpcall: OPAREN callist CPAREN;
callist: %empty;
callist: calitem { RUN(rule_action(q, RuleGroup::sql_statement, 75, $$, {&$1})); };
callist: callist COMMA calitem { RUN(rule_action(q, RuleGroup::sql_statement, 76, $$, {&$1, &$2, &$3})); };
calitem: LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_statement, 77, $$, {&$1, &$2})); };
calitem: QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_statement, 78, $$, {&$1})); };
setverb: SETSQL { RUN(rule_action(q, RuleGroup::sql_statement, 79, $$, {&$1})); };
setsql: %empty { RUN(rule_action(q, RuleGroup::sql_statement, 80, $$, {})); };
setsqls: setsqlv;
setsqls: setsqls setsqlv;
setsqlv: ISOLATION trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 83, $$, {&$1, &$2, &$3})); };
setsqlv: EXTENDEDNUM trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 84, $$, {&$1, &$2, &$3})); };
setsqlv: ONENF ON { RUN(rule_action(q, RuleGroup::sql_statement, 85, $$, {&$1, &$2})); };
setsqlv: ONENF OFF { RUN(rule_action(q, RuleGroup::sql_statement, 86, $$, {&$1, &$2})); };
setsqlv: EMPTYNULL OFF { RUN(rule_action(q, RuleGroup::sql_statement, 87, $$, {&$1, &$2})); };
setsqlv: EMPTYNULL ON { RUN(rule_action(q, RuleGroup::sql_statement, 88, $$, {&$1, &$2})); };
setsqlv: LOCKWAIT trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 89, $$, {&$1, &$2, &$3})); };
setsqlv: SELBUF trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 90, $$, {&$1, &$2, &$3})); };
setsqlv: JOINBUF trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 91, $$, {&$1, &$2, &$3})); };
setsqlv: OPTIMSCAN OFF { RUN(rule_action(q, RuleGroup::sql_statement, 92, $$, {&$1, &$2})); };
setsqlv: OPTIMSCAN ON { RUN(rule_action(q, RuleGroup::sql_statement, 93, $$, {&$1, &$2})); };
setsqlv: TRACEARRAY trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_statement, 94, $$, {&$1, &$2, &$3})); };
setsqlv: TRACEARRAY trignum LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_statement, 95, $$, {&$1, &$2, &$3, &$4})); };
setsqlv: LOCKS OFF { RUN(rule_action(q, RuleGroup::sql_statement, 96, $$, {&$1, &$2})); };
setsqlv: LOCKS ON { RUN(rule_action(q, RuleGroup::sql_statement, 97, $$, {&$1, &$2})); };
setsqlv: LOCKS VALUES ON { RUN(rule_action(q, RuleGroup::sql_statement, 98, $$, {&$1, &$2, &$3})); };
setsqlv: SERVER OFF { RUN(rule_action(q, RuleGroup::sql_statement, 99, $$, {&$1, &$2})); };
setsqlv: SERVER ON { RUN(rule_action(q, RuleGroup::sql_statement, 100, $$, {&$1, &$2})); };
setsqlv: VOCCACHE ON { RUN(rule_action(q, RuleGroup::sql_statement, 101, $$, {&$1, &$2})); };
setsqlv: VOCCACHE OFF { RUN(rule_action(q, RuleGroup::sql_statement, 102, $$, {&$1, &$2})); };
setsqlv: SQUAWK { RUN(rule_action(q, RuleGroup::sql_statement, 103, $$, {&$1})); };
cvwverb: CVIEW { RUN(rule_action(q, RuleGroup::sql_statement, 104, $$, {&$1})); };
cmpview: tempfile QSELECT markpos squery;
cmpview: tempfile QSELECT markpos union;
tempfile: INTO { RUN(rule_action(q, RuleGroup::sql_statement, 107, $$, {&$1})); };
queverb: QSELECT pprobel ISSQL { RUN(rule_action(q, RuleGroup::sql_query, 108, $$, {&$1, &$2, &$3})); };
queverb: FROM { RUN(rule_action(q, RuleGroup::sql_query, 109, $$, {&$1})); };
subqvrb: OPAREN FROM kfrom { RUN(rule_action(q, RuleGroup::sql_query, 110, $$, {&$1, &$2, &$3})); };
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl rptopts chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl uptopts chkset;
query: FROM kfrom fromcl QSELECT outcols tabexpr ordercl uptopts rptopts chkset;
sfwlist: sfw UNION unall sfw { RUN(rule_action(q, RuleGroup::sql_query, 115, $$, {&$1, &$2, &$3, &$4})); };
sfwlist: sfwlist UNION unall sfw { RUN(rule_action(q, RuleGroup::sql_query, 116, $$, {&$1, &$2, &$3, &$4})); };
unall: %empty { $$ = ParseValue::code(0); };
unall: ALL { $$ = ParseValue::code(37); };
sfw: squery { RUN(rule_action(q, RuleGroup::sql_query, 119, $$, {&$1})); };
sfw: OPAREN sfwlist CPAREN { $$ = $2; };
sfw: OPAREN sfw CPAREN { $$ = $2; };
subqury: subqvrb fromcl QSELECT svalex not_ex tabexpr CPAREN chkset { RUN(rule_action(q, RuleGroup::sql_query, 122, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
tabexpr: knsel wherecl whencl groupcl havingcl;
outcols: selval sellist;
outcols: ALL selval sellist;
outcols: selval sellist TO SLIST trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_query, 126, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outcols: selval sellist TO SLIST trignum LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_query, 127, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outcols: ALL selval sellist TO SLIST trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_query, 128, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outcols: ALL selval sellist TO SLIST trignum LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_query, 129, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outcols: DISTINCT selval sellist TO SLIST trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_query, 130, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outcols: DISTINCT selval sellist TO SLIST trignum LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_query, 131, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outcols: TO SLIST trignum NUMBER { RUN(rule_action(q, RuleGroup::sql_query, 132, $$, {&$1, &$2, &$3, &$4})); };
outcols: TO SLIST trignum LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_query, 133, $$, {&$1, &$2, &$3, &$4, &$5})); };
outcols: DISTINCT selval sellist { RUN(rule_action(q, RuleGroup::sql_query, 134, $$, {&$1, &$2, &$3})); };
outcols: selval STAR { RUN(rule_action(q, RuleGroup::sql_query, 135, $$, {&$1, &$2})); };
outcols: ALL selval STAR { RUN(rule_action(q, RuleGroup::sql_query, 136, $$, {&$1, &$2, &$3})); };
outcols: DISTINCT selval STAR { RUN(rule_action(q, RuleGroup::sql_query, 137, $$, {&$1, &$2, &$3})); };
sellist: ivalex;
sellist: sellist COMMA selval ivalex;
ivalex: valexpr ivalhdr sqlfq Cknest { RUN(rule_action(q, RuleGroup::sql_query, 140, $$, {&$1, &$2, &$3, &$4})); };
ivalex: FILESTAR { RUN(rule_action(q, RuleGroup::sql_query, 141, $$, {&$1})); };
ivalex: TOTAL fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 142, $$, {&$1, &$2, &$3})); };
ivalex: BREAKON fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 143, $$, {&$1, &$2, &$3})); };
ivalex: BREAKON LITERAL savlit fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 144, $$, {&$1, &$2, &$3, &$4, &$5})); };
ivalex: BREAK ON fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 145, $$, {&$1, &$2, &$3, &$4})); };
ivalex: BREAK ON LITERAL savlit fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 146, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
ivalex: BRKSUP fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 147, $$, {&$1, &$2, &$3})); };
ivalex: BRKSUP LITERAL savlit fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 148, $$, {&$1, &$2, &$3, &$4, &$5})); };
ivalex: BREAK SUPPRESS fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 149, $$, {&$1, &$2, &$3, &$4})); };
ivalex: BREAK SUPPRESS LITERAL savlit fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 150, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
ivalex: CALC fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 151, $$, {&$1, &$2, &$3})); };
ivalex: PERCENT fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 152, $$, {&$1, &$2, &$3})); };
ivalex: PERCENT LITERAL setppre fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 153, $$, {&$1, &$2, &$3, &$4, &$5})); };
ivalex: AVERAGE fieldnm sqlfq { RUN(rule_action(q, RuleGroup::sql_query, 154, $$, {&$1, &$2, &$3})); };
svalex: valexpr Cknest subqfq { RUN(rule_action(q, RuleGroup::sql_query, 155, $$, {&$1, &$2, &$3})); };
svalex: ALL valexpr Cknest subqfq { RUN(rule_action(q, RuleGroup::sql_query, 156, $$, {&$1, &$2, &$3, &$4})); };
svalex: DISTINCT valexpr Cknest subqfq { RUN(rule_action(q, RuleGroup::sql_query, 157, $$, {&$1, &$2, &$3, &$4})); };
svalex: STAR { RUN(rule_action(q, RuleGroup::sql_query, 158, $$, {&$1})); };
subqfq: %empty { $$ = ParseValue{}; };
subqfq: fqualsq { $$ = $1; };
fqualsq: fldqualsq { RUN(rule_action(q, RuleGroup::field_qualifier, 161, $$, {&$1})); };
fldqualsq: AS savtok trigtex LITERAL fqualit { RUN(rule_action(q, RuleGroup::field_qualifier, 162, $$, {&$1, &$2, &$3, &$4, &$5})); };
fldqualsq: AS savtok trigtex FIELDNM fqualit { RUN(rule_action(q, RuleGroup::field_qualifier, 163, $$, {&$1, &$2, &$3, &$4, &$5})); };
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
wherecl: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 211, $$, {})); };
wherecl: WHERE Incwhere srchcnd Decwhere { RUN(rule_action(q, RuleGroup::sql_clause, 212, $$, {&$1, &$2, &$3, &$4})); };
Incwhere: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 213, $$, {})); };
Decwhere: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 214, $$, {})); };
whencl: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 215, $$, {})); };
whencl: whencl WHEN Setwhen Incwhen srchcnd Decwhen { RUN(rule_action(q, RuleGroup::sql_clause, 216, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
Setwhen: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 217, $$, {})); };
Incwhen: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 218, $$, {})); };
Decwhen: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 219, $$, {})); };
groupcl: %empty;
groupcl: GROUP BY setgb fldlist { RUN(rule_action(q, RuleGroup::sql_clause, 221, $$, {&$1, &$2, &$3, &$4})); };
fldlist: fieldnm { RUN(rule_action(q, RuleGroup::sql_clause, 222, $$, {&$1})); };
fldlist: fldlist COMMA fieldnm { RUN(rule_action(q, RuleGroup::sql_clause, 223, $$, {&$1, &$2, &$3})); };
fldlist: ASSOCROW { RUN(rule_action(q, RuleGroup::sql_clause, 224, $$, {&$1})); };
fldlist: fldlist COMMA ASSOCROW { RUN(rule_action(q, RuleGroup::sql_clause, 225, $$, {&$1, &$2, &$3})); };
fldlist: fldlist COMMA EXPALIAS { RUN(rule_action(q, RuleGroup::sql_clause, 226, $$, {&$1, &$2, &$3})); };
fldlist: EXPALIAS { RUN(rule_action(q, RuleGroup::sql_clause, 227, $$, {&$1})); };
havingcl: %empty;
havingcl: HAVING Inchave srchcnd Dechave { RUN(rule_action(q, RuleGroup::sql_clause, 229, $$, {&$1, &$2, &$3, &$4})); };
Inchave: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 230, $$, {})); };
Dechave: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 231, $$, {})); };
ordercl: %empty { RUN(rule_action(q, RuleGroup::sql_clause, 232, $$, {})); };
ordercl: ORDER BY { RUN(rule_action(q, RuleGroup::sql_clause, 233, $$, {&$1, &$2})); } srtlist { RUN(rule_action(q, RuleGroup::sql_clause, 234, $$, {&$1, &$2, &$3, &$4})); };
srtlist: srtspec;
srtlist: srtlist COMMA srtspec;
srtspec: trignum NUMBER savnum { RUN(rule_action(q, RuleGroup::sql_clause, 237, $$, {&$1, &$2, &$3})); };
srtspec: trignum NUMBER savnum srtord { RUN(rule_action(q, RuleGroup::sql_clause, 238, $$, {&$1, &$2, &$3, &$4})); };
srtspec: trignum fieldnm { RUN(rule_action(q, RuleGroup::sql_clause, 239, $$, {&$1, &$2})); };
srtspec: trignum fieldnm srtord { RUN(rule_action(q, RuleGroup::sql_clause, 240, $$, {&$1, &$2, &$3})); };
srtspec: trignum EXPALIAS savcdsc { RUN(rule_action(q, RuleGroup::sql_clause, 241, $$, {&$1, &$2, &$3})); };
srtspec: trignum EXPALIAS savcdsc srtord { RUN(rule_action(q, RuleGroup::sql_clause, 242, $$, {&$1, &$2, &$3, &$4})); };
srtord: ASC { $$ = ParseValue::code(0); };
srtord: DESC { $$ = ParseValue::code(1); };
uptopts: NOISE UPDATE { RUN(rule_action(q, RuleGroup::sql_clause, 245, $$, {&$1, &$2})); };
uptopts: NOISE UPDATE NOISE updlist { RUN(rule_action(q, RuleGroup::sql_clause, 246, $$, {&$1, &$2, &$3, &$4})); };
updlist: updlista;
updlist: updlist COMMA updlista;
updlista: fieldnm { RUN(rule_action(q, RuleGroup::sql_clause, 249, $$, {&$1})); };
rptopts: rptopt;
rptopts: sqlopt;
rptopts: rptopts rptopt;
rptopts: rptopts sqlopt;
sqlopt: SAMPLD trignum { RUN(rule_action(q, RuleGroup::report_layout, 254, $$, {&$1, &$2})); };
sqlopt: SAMPLD trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 255, $$, {&$1, &$2, &$3})); };
sqlopt: SAMPLD trignum EVERY trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 256, $$, {&$1, &$2, &$3, &$4, &$5})); };
sqlopt: FIRST trignum { RUN(rule_action(q, RuleGroup::report_layout, 257, $$, {&$1, &$2})); };
sqlopt: FIRST trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 258, $$, {&$1, &$2, &$3})); };
sqlopt: EXPLAIN { RUN(rule_action(q, RuleGroup::report_layout, 259, $$, {&$1})); };
sqlopt: EXPLAIN LITERAL savlex { RUN(rule_action(q, RuleGroup::report_layout, 260, $$, {&$1, &$2, &$3})); };
sqlopt: NOOPTIMIZE { RUN(rule_action(q, RuleGroup::report_layout, 261, $$, {&$1})); };
sqlopt: NEQUAL OPTIMIZE { RUN(rule_action(q, RuleGroup::report_layout, 262, $$, {&$1, &$2})); };
sqlopt: LPTR trignum { RUN(rule_action(q, RuleGroup::report_layout, 263, $$, {&$1, &$2})); };
sqlopt: LPTR trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 264, $$, {&$1, &$2, &$3})); };
sqlopt: GTOTAL LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 265, $$, {&$1, &$2})); };
sqlopt: GRAND TOTAL LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 266, $$, {&$1, &$2, &$3})); };
sqlopt: TOXML xmlopttail { RUN(rule_action(q, RuleGroup::report_layout, 267, $$, {&$1, &$2})); };
sqlopt: dmlnowait;
srchcnd: booltrm { $$ = $1; };
srchcnd: srchcnd OR booltrm { RUN(rule_action(q, RuleGroup::sql_condition, 270, $$, {&$1, &$2, &$3})); };
booltrm: boolfct { $$ = $1; };
booltrm: booltrm AND boolfct { RUN(rule_action(q, RuleGroup::sql_condition, 272, $$, {&$1, &$2, &$3})); };
boolfct: boolpri { $$ = $1; };
boolfct: NOT boolpri { RUN(rule_action(q, RuleGroup::sql_condition, 274, $$, {&$1, &$2})); };
boolpri: prdicat { $$ = $1; };
boolpri: OPAREN srchcnd CPAREN { $$ = $2; };
prdicat: compprd { RUN(rule_action(q, RuleGroup::sql_condition, 277, $$, {&$1})); };
prdicat: EVERY compprd { RUN(rule_action(q, RuleGroup::sql_condition, 278, $$, {&$1, &$2})); };
prdicat: exstprd { $$ = $1; };
exstprd: EXISTS in_ex subqury { RUN(rule_action(q, RuleGroup::sql_condition, 280, $$, {&$1, &$2, &$3})); };
compprd: valexpr coper subqury { RUN(rule_action(q, RuleGroup::sql_condition, 281, $$, {&$1, &$2, &$3})); };
compprd: valexpr coper quant subqury { RUN(rule_action(q, RuleGroup::sql_condition, 282, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr IN subqury { RUN(rule_action(q, RuleGroup::sql_condition, 283, $$, {&$1, &$2, &$3})); };
compprd: valexpr NOT IN subqury { RUN(rule_action(q, RuleGroup::sql_condition, 284, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr coper valexpr { RUN(rule_action(q, RuleGroup::sql_condition, 285, $$, {&$1, &$2, &$3})); };
compprd: valexpr BETWEEN valexpr AND valexpr { RUN(rule_action(q, RuleGroup::sql_condition, 286, $$, {&$1, &$2, &$3, &$4, &$5})); };
compprd: valexpr NOT BETWEEN valexpr AND valexpr { RUN(rule_action(q, RuleGroup::sql_condition, 287, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
compprd: valexpr IN OPAREN valist CPAREN { RUN(rule_action(q, RuleGroup::sql_condition, 288, $$, {&$1, &$2, &$3, &$4, &$5})); };
compprd: valexpr NOT IN OPAREN valist CPAREN { RUN(rule_action(q, RuleGroup::sql_condition, 289, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
compprd: valexpr SPOKEN LITERAL savlit { RUN(rule_action(q, RuleGroup::sql_condition, 290, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr NOT SPOKEN LITERAL savlit { RUN(rule_action(q, RuleGroup::sql_condition, 291, $$, {&$1, &$2, &$3, &$4, &$5})); };
compprd: valexpr SPOKEN QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_condition, 292, $$, {&$1, &$2, &$3})); };
compprd: valexpr NOT SPOKEN QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_condition, 293, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr MATCHES LITERAL savlit { RUN(rule_action(q, RuleGroup::sql_condition, 294, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr NOT MATCHES LITERAL savlit { RUN(rule_action(q, RuleGroup::sql_condition, 295, $$, {&$1, &$2, &$3, &$4, &$5})); };
compprd: valexpr MATCHES QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_condition, 296, $$, {&$1, &$2, &$3})); };
compprd: valexpr NOT MATCHES QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_condition, 297, $$, {&$1, &$2, &$3, &$4})); };
compprd: valexpr MATCHES LITERAL savlit ESCAPE LITERAL { RUN(rule_action(q, RuleGroup::sql_condition, 298, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
compprd: valexpr NOT MATCHES LITERAL savlit ESCAPE LITERAL { RUN(rule_action(q, RuleGroup::sql_condition, 299, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
compprd: valexpr MATCHES QUESTIONMARK ESCAPE LITERAL { RUN(rule_action(q, RuleGroup::sql_condition, 300, $$, {&$1, &$2, &$3, &$4, &$5})); };
compprd: valexpr NOT MATCHES QUESTIONMARK ESCAPE LITERAL { RUN(rule_action(q, RuleGroup::sql_condition, 301, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
compprd: valexpr IS NULLVAL { RUN(rule_action(q, RuleGroup::sql_condition, 302, $$, {&$1, &$2, &$3})); };
compprd: valexpr IS NOT NULLVAL { RUN(rule_action(q, RuleGroup::sql_condition, 303, $$, {&$1, &$2, &$3, &$4})); };
quant: ANY { $$ = ParseValue::code(517); };
quant: ALL { $$ = ParseValue::code(37); };
valexpr: valex1 { RUN(rule_action(q, RuleGroup::sql_value, 306, $$, {&$1})); };
valexpr: NULLVAL { RUN(rule_action(q, RuleGroup::sql_value, 307, $$, {&$1})); };
valex1: term { $$ = $1; };
valex1: valex1 PLUS term { RUN(rule_action(q, RuleGroup::sql_value, 309, $$, {&$1, &$2, &$3})); };
valex1: valex1 MINUS term { RUN(rule_action(q, RuleGroup::sql_value, 310, $$, {&$1, &$2, &$3})); };
valex1: valex1 VBAR VBAR term { RUN(rule_action(q, RuleGroup::sql_value, 311, $$, {&$1, &$2, &$3, &$4})); };
term: factor { $$ = $1; };
term: term STAR factor { RUN(rule_action(q, RuleGroup::sql_value, 313, $$, {&$1, &$2, &$3})); };
term: term DIVIDE factor { RUN(rule_action(q, RuleGroup::sql_value, 314, $$, {&$1, &$2, &$3})); };
sqlfq: %empty { $$ = ParseValue{}; };
sqlfq: fquals { $$ = $1; };
factor: primary { $$ = $1; };
factor: MINUS primary { RUN(rule_action(q, RuleGroup::sql_value, 318, $$, {&$1, &$2})); };
factor: PLUS primary { RUN(rule_action(q, RuleGroup::sql_value, 319, $$, {&$1, &$2})); };
primary: LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_value, 320, $$, {&$1, &$2})); };
primary: NUMBER savlex { RUN(rule_action(q, RuleGroup::sql_value, 321, $$, {&$1, &$2})); };
primary: CURTIME savlex { RUN(rule_action(q, RuleGroup::sql_value, 322, $$, {&$1, &$2})); };
primary: CURDATE savlex { RUN(rule_action(q, RuleGroup::sql_value, 323, $$, {&$1, &$2})); };
primary: ASSOCROW savlex { RUN(rule_action(q, RuleGroup::sql_value, 324, $$, {&$1, &$2})); };
primary: SUBSTRING OPAREN valexpr FROM valexpr substrfor CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 325, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
primary: TRIM OPAREN valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 326, $$, {&$1, &$2, &$3, &$4})); };
primary: TRIM OPAREN trimfrom valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 327, $$, {&$1, &$2, &$3, &$4, &$5})); };
primary: UPPER OPAREN valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 328, $$, {&$1, &$2, &$3, &$4})); };
primary: LOWER OPAREN valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 329, $$, {&$1, &$2, &$3, &$4})); };
primary: CHARLENGTH OPAREN valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 330, $$, {&$1, &$2, &$3, &$4})); };
primary: USER savlex { RUN(rule_action(q, RuleGroup::sql_value, 331, $$, {&$1, &$2})); };
primary: fieldnm { RUN(rule_action(q, RuleGroup::sql_value, 332, $$, {&$1})); };
primary: EXPALIAS savcdsc { RUN(rule_action(q, RuleGroup::sql_value, 333, $$, {&$1, &$2})); };
primary: QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_value, 334, $$, {&$1})); };
primary: OPAREN valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 335, $$, {&$1, &$2, &$3})); };
primary: setfunc { RUN(rule_action(q, RuleGroup::sql_value, 336, $$, {&$1})); };
primary: dsetfun { RUN(rule_action(q, RuleGroup::sql_value, 337, $$, {&$1})); };
primary: castspec { RUN(rule_action(q, RuleGroup::sql_value, 338, $$, {&$1})); };
substrfor: %empty { RUN(rule_action(q, RuleGroup::sql_value, 339, $$, {})); };
substrfor: NOISE valexpr { RUN(rule_action(q, RuleGroup::sql_value, 340, $$, {&$1, &$2})); };
trimfrom: trimspec FROM { RUN(rule_action(q, RuleGroup::sql_value, 341, $$, {&$1, &$2})); };
trimfrom: trimspec valexpr FROM { RUN(rule_action(q, RuleGroup::sql_value, 342, $$, {&$1, &$2, &$3})); };
trimfrom: valexpr FROM { RUN(rule_action(q, RuleGroup::sql_value, 343, $$, {&$1, &$2})); };
trimspec: BOTH { RUN(rule_action(q, RuleGroup::sql_value, 344, $$, {&$1})); };
trimspec: LEADING { RUN(rule_action(q, RuleGroup::sql_value, 345, $$, {&$1})); };
trimspec: TRAILING { RUN(rule_action(q, RuleGroup::sql_value, 346, $$, {&$1})); };
castspec: CAST OPAREN valexpr AS setcast data_type CPAREN { $$ = $3; };
data_type: char_str_type;
data_type: exact_num_type;
data_type: approx_num_type;
data_type: datetime_type;
char_str_type: ZE_CHARACTER setcast { RUN(rule_action(q, RuleGroup::sql_value, 352, $$, {&$1, &$2})); } len_stmt;
char_str_type: varchar { RUN(rule_action(q, RuleGroup::sql_value, 354, $$, {&$1})); } len_stmt;
varchar: ZE_VARCHAR;
varchar: ZE_CHARACTER setcast ZE_VARYING;
len_stmt: %empty { RUN(rule_action(q, RuleGroup::sql_value, 358, $$, {})); };
len_stmt: OPAREN trignum NUMBER CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 359, $$, {&$1, &$2, &$3, &$4})); };
exact_num_type: ZE_INTEGER { RUN(rule_action(q, RuleGroup::sql_value, 360, $$, {&$1})); };
exact_num_type: ZE_SMALLINT { RUN(rule_action(q, RuleGroup::sql_value, 361, $$, {&$1})); };
exact_num_type: ZE_DECIMAL scaled_stmt { RUN(rule_action(q, RuleGroup::sql_value, 362, $$, {&$1, &$2})); };
exact_num_type: ZE_NUMERIC scaled_stmt { RUN(rule_action(q, RuleGroup::sql_value, 363, $$, {&$1, &$2})); };
scaled_stmt: %empty { RUN(rule_action(q, RuleGroup::sql_value, 364, $$, {})); };
scaled_stmt: OPAREN trignum NUMBER CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 365, $$, {&$1, &$2, &$3, &$4})); };
scaled_stmt: OPAREN trignum NUMBER COMMA savnum trignum NUMBER CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 366, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
approx_num_type: ZE_FLOAT prec_stmt { RUN(rule_action(q, RuleGroup::sql_value, 367, $$, {&$1, &$2})); };
approx_num_type: ZE_REAL { RUN(rule_action(q, RuleGroup::sql_value, 368, $$, {&$1})); };
approx_num_type: DOUBLE setcast ZE_PRECISION { RUN(rule_action(q, RuleGroup::sql_value, 369, $$, {&$1, &$2, &$3})); };
prec_stmt: %empty { RUN(rule_action(q, RuleGroup::sql_value, 370, $$, {})); };
prec_stmt: OPAREN trignum NUMBER CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 371, $$, {&$1, &$2, &$3, &$4})); };
datetime_type: ZE_DATE { RUN(rule_action(q, RuleGroup::sql_value, 372, $$, {&$1})); };
datetime_type: ZE_TIME { RUN(rule_action(q, RuleGroup::sql_value, 373, $$, {&$1})); };
setfunc: SUM OPAREN Iset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 374, $$, {&$1, &$2, &$3, &$4, &$5})); };
setfunc: AVERAGE OPAREN Iset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 375, $$, {&$1, &$2, &$3, &$4, &$5})); };
setfunc: MIN OPAREN Iset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 376, $$, {&$1, &$2, &$3, &$4, &$5})); };
setfunc: MAX OPAREN Iset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 377, $$, {&$1, &$2, &$3, &$4, &$5})); };
setfunc: COUNT OPAREN Iset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 378, $$, {&$1, &$2, &$3, &$4, &$5})); };
setfunc: COUNT OPAREN STAR CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 379, $$, {&$1, &$2, &$3, &$4})); };
dsetfun: SUM OPAREN DISTINCT DIset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 380, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
dsetfun: AVERAGE OPAREN DISTINCT DIset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 381, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
dsetfun: MIN OPAREN DISTINCT DIset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 382, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
dsetfun: MAX OPAREN DISTINCT DIset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 383, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
dsetfun: COUNT OPAREN DISTINCT DIset valexpr CPAREN { RUN(rule_action(q, RuleGroup::sql_value, 384, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
Iset: %empty { RUN(rule_action(q, RuleGroup::sql_value, 385, $$, {})); };
Iset: ALL { RUN(rule_action(q, RuleGroup::sql_value, 386, $$, {&$1})); };
DIset: %empty { RUN(rule_action(q, RuleGroup::sql_value, 387, $$, {})); };
Cknest: %empty { RUN(rule_action(q, RuleGroup::sql_value, 388, $$, {})); };
valist: LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_value, 389, $$, {&$1, &$2})); };
valist: QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_value, 390, $$, {&$1})); };
valist: valist COMMA LITERAL savlex { RUN(rule_action(q, RuleGroup::sql_value, 391, $$, {&$1, &$2, &$3, &$4})); };
valist: valist COMMA QUESTIONMARK { RUN(rule_action(q, RuleGroup::sql_value, 392, $$, {&$1, &$2, &$3})); };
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
tioverb: TDUMP { RUN(rule_action(q, RuleGroup::retrieval_sentence, 403, $$, {&$1})); };
tioverb: TLOAD { RUN(rule_action(q, RuleGroup::retrieval_sentence, 404, $$, {&$1})); };
rfmverb: SREFORMAT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 405, $$, {&$1})); };
rfmverb: REFORMAT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 406, $$, {&$1})); };
sumverb: SUM { RUN(rule_action(q, RuleGroup::retrieval_sentence, 407, $$, {&$1})); };
sumverb: STAT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 408, $$, {&$1})); };
cntverb: COUNT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 409, $$, {&$1})); };
lstverb: SSELECT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 410, $$, {&$1})); };
lstverb: ESEARCH { RUN(rule_action(q, RuleGroup::retrieval_sentence, 411, $$, {&$1})); };
lstverb: SEARCH { RUN(rule_action(q, RuleGroup::retrieval_sentence, 412, $$, {&$1})); };
lstverb: QSELECT pprobel ISRETRIEVE { RUN(rule_action(q, RuleGroup::retrieval_sentence, 413, $$, {&$1, &$2, &$3})); };
lstverb: SORT { RUN(rule_action(q, RuleGroup::retrieval_sentence, 414, $$, {&$1})); };
lstverb: LIST { RUN(rule_action(q, RuleGroup::retrieval_sentence, 415, $$, {&$1})); };
lstverb: SORTLAB { RUN(rule_action(q, RuleGroup::retrieval_sentence, 416, $$, {&$1})); };
lstverb: LISTLAB { RUN(rule_action(q, RuleGroup::retrieval_sentence, 417, $$, {&$1})); };
lstverb: CHKSUM { RUN(rule_action(q, RuleGroup::retrieval_sentence, 418, $$, {&$1})); };
lstverb: SORTITM { RUN(rule_action(q, RuleGroup::retrieval_sentence, 419, $$, {&$1})); };
lstverb: LISTITM { RUN(rule_action(q, RuleGroup::retrieval_sentence, 420, $$, {&$1})); };
lstopt: lstopt loption;
lstopt: loption;
cntopt: cntopt coption;
cntopt: coption;
tioopt: tioopt toption;
tioopt: toption;
rfmopt: rfmopt roption;
rfmopt: roption;
loption: selcrit;
loption: sortopt { RUN(rule_action(q, RuleGroup::retrieval_option, 430, $$, {&$1})); };
loption: saveopt;
loption: outpopt;
loption: lptropt;
loption: xmlopt;
loption: fieldnm pprobex PNTOKEN { RUN(rule_action(q, RuleGroup::retrieval_option, 435, $$, {&$1, &$2, &$3})); };
loption: fieldnm pprobex PNTOKEN fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 436, $$, {&$1, &$2, &$3, &$4})); };
loption: fieldnm pprobex PYTOKEN twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 437, $$, {&$1, &$2, &$3, &$4})); };
loption: fieldnm pprobex PYTOKEN twhen fquals twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 438, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
loption: EXPID { RUN(rule_action(q, RuleGroup::retrieval_option, 439, $$, {&$1})); };
loption: REQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 440, $$, {&$1})); };
loption: WITHIN { RUN(rule_action(q, RuleGroup::retrieval_option, 441, $$, {&$1})); };
loption: INQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 442, $$, {&$1})); };
loption: SQUAWK { RUN(rule_action(q, RuleGroup::retrieval_option, 443, $$, {&$1})); };
loption: ALL_MATCH { RUN(rule_action(q, RuleGroup::retrieval_option, 444, $$, {&$1})); };
loption: NO_MATCH { RUN(rule_action(q, RuleGroup::retrieval_option, 445, $$, {&$1})); };
loption: NO_SELECT { RUN(rule_action(q, RuleGroup::retrieval_option, 446, $$, {&$1})); };
loption: EXPLAIN { RUN(rule_action(q, RuleGroup::retrieval_option, 447, $$, {&$1})); };
loption: EXPLAIN LITERAL savlex { RUN(rule_action(q, RuleGroup::retrieval_option, 448, $$, {&$1, &$2, &$3})); };
loption: NOOPTIMIZE { RUN(rule_action(q, RuleGroup::retrieval_option, 449, $$, {&$1})); };
loption: EXPLODE { RUN(rule_action(q, RuleGroup::retrieval_option, 450, $$, {&$1})); };
coption: selcrit;
coption: lptropt;
coption: xmlopt;
coption: WITHIN EXPID { RUN(rule_action(q, RuleGroup::retrieval_option, 454, $$, {&$1, &$2})); };
coption: REQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 455, $$, {&$1})); };
toption: mtuspec;
toption: blkspec;
toption: selcrit;
toption: lptropt;
toption: xmlopt;
toption: sortopt { RUN(rule_action(q, RuleGroup::retrieval_option, 461, $$, {&$1})); };
toption: EXPID { RUN(rule_action(q, RuleGroup::retrieval_option, 462, $$, {&$1})); };
toption: HEADER trightx LITERAL { RUN(rule_action(q, RuleGroup::retrieval_option, 463, $$, {&$1, &$2, &$3})); };
toption: HDRSUP { RUN(rule_action(q, RuleGroup::retrieval_option, 464, $$, {&$1})); };
toption: FORCE { RUN(rule_action(q, RuleGroup::retrieval_option, 465, $$, {&$1})); };
toption: REQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 466, $$, {&$1})); };
toption: INQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 467, $$, {&$1})); };
toption: OWRITE { RUN(rule_action(q, RuleGroup::retrieval_option, 468, $$, {&$1})); };
toption: LBLMIC { RUN(rule_action(q, RuleGroup::retrieval_option, 469, $$, {&$1})); };
toption: LBLADD { RUN(rule_action(q, RuleGroup::retrieval_option, 470, $$, {&$1})); };
toption: LBLPRM { RUN(rule_action(q, RuleGroup::retrieval_option, 471, $$, {&$1})); };
toption: IDONLY { RUN(rule_action(q, RuleGroup::retrieval_option, 472, $$, {&$1})); };
toption: NOPAGE { RUN(rule_action(q, RuleGroup::retrieval_option, 473, $$, {&$1})); };
toption: IDSUP { RUN(rule_action(q, RuleGroup::retrieval_option, 474, $$, {&$1})); };
roption: mtuspec;
roption: blkspec;
roption: selcrit;
roption: lptropt;
roption: xmlopt;
roption: sortopt { RUN(rule_action(q, RuleGroup::retrieval_option, 480, $$, {&$1})); };
roption: EXPID { RUN(rule_action(q, RuleGroup::retrieval_option, 481, $$, {&$1})); };
roption: REQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 482, $$, {&$1})); };
roption: INQUIRE { RUN(rule_action(q, RuleGroup::retrieval_option, 483, $$, {&$1})); };
roption: LBLMIC { RUN(rule_action(q, RuleGroup::retrieval_option, 484, $$, {&$1})); };
roption: LBLADD { RUN(rule_action(q, RuleGroup::retrieval_option, 485, $$, {&$1})); };
roption: LBLPRM { RUN(rule_action(q, RuleGroup::retrieval_option, 486, $$, {&$1})); };
roption: outpopt;
roption: fieldnm pprobex PNTOKEN { RUN(rule_action(q, RuleGroup::retrieval_option, 488, $$, {&$1, &$2, &$3})); };
roption: fieldnm pprobex PYTOKEN twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 489, $$, {&$1, &$2, &$3, &$4})); };
selcrit: Rsetsel cexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 490, $$, {&$1, &$2})); };
selcrit: Rsetsel CAND cexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 491, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel COR cexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 492, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 493, $$, {&$1, &$2})); };
selcrit: Rsetsel AND wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 494, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel OR wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 495, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 496, $$, {&$1, &$2})); };
selcrit: Rsetsel AND whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 497, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel OR whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 498, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel FIRST trignum { RUN(rule_action(q, RuleGroup::retrieval_selection, 499, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel FIRST trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_selection, 500, $$, {&$1, &$2, &$3, &$4})); };
selcrit: Rsetsel SAMPLD trignum { RUN(rule_action(q, RuleGroup::retrieval_selection, 501, $$, {&$1, &$2, &$3})); };
selcrit: Rsetsel SAMPLD trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_selection, 502, $$, {&$1, &$2, &$3, &$4})); };
selcrit: Rsetsel TO trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_selection, 503, $$, {&$1, &$2, &$3, &$4})); };
selcrit: Rsetsel FROM trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_selection, 504, $$, {&$1, &$2, &$3, &$4})); };
selcrit: NOIDX { RUN(rule_action(q, RuleGroup::retrieval_selection, 505, $$, {&$1})); };
selcrit: REQIDX { RUN(rule_action(q, RuleGroup::retrieval_selection, 506, $$, {&$1})); };
sortopt: BY fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 507, $$, {&$1, &$2})); };
sortopt: BY fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 508, $$, {&$1, &$2, &$3})); };
sortopt: BYDSC fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 509, $$, {&$1, &$2})); };
sortopt: BYDSC fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 510, $$, {&$1, &$2, &$3})); };
sortopt: BYEXP pprobe PNTOKEN fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 511, $$, {&$1, &$2, &$3, &$4})); };
sortopt: BYEXP pprobe PNTOKEN fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 512, $$, {&$1, &$2, &$3, &$4, &$5})); };
sortopt: BYEXP pprobe PYTOKEN fieldnm twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 513, $$, {&$1, &$2, &$3, &$4, &$5})); };
sortopt: BYEXP pprobe PYTOKEN fieldnm twhen fquals twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 514, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
sortopt: BYEXDSC pprobe PNTOKEN fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 515, $$, {&$1, &$2, &$3, &$4})); };
sortopt: BYEXDSC pprobe PNTOKEN fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 516, $$, {&$1, &$2, &$3, &$4, &$5})); };
sortopt: BYEXDSC pprobe PYTOKEN fieldnm twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 517, $$, {&$1, &$2, &$3, &$4, &$5})); };
sortopt: BYEXDSC pprobe PYTOKEN fieldnm twhen fquals twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 518, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: IDONLY { RUN(rule_action(q, RuleGroup::retrieval_option, 519, $$, {&$1})); };
outpopt: IDSUP { RUN(rule_action(q, RuleGroup::retrieval_option, 520, $$, {&$1})); };
outpopt: HDRSUP { RUN(rule_action(q, RuleGroup::retrieval_option, 521, $$, {&$1})); };
outpopt: NOSPLIT { RUN(rule_action(q, RuleGroup::retrieval_option, 522, $$, {&$1})); };
outpopt: AVERAGE savkwd fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 523, $$, {&$1, &$2, &$3, &$4})); };
outpopt: AVERAGE savkwd fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 524, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: AVERAGE savkwd fieldnm noatph NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 525, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: AVERAGE savkwd fieldnm noatph fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 526, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: BREAKON pprobex PNTOKEN trigtex fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 527, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: BREAKON pprobex PNTOKEN trigtex fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 528, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex { RUN(rule_action(q, RuleGroup::retrieval_option, 529, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 530, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: BREAKON pprobex PNTOKEN trigtex LITERAL savlit fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 531, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: BREAKON pprobex PNTOKEN trigtex LITERAL savlit fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 532, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit { RUN(rule_action(q, RuleGroup::retrieval_option, 533, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outpopt: BREAKON pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit trigtex fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 534, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 535, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 536, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex { RUN(rule_action(q, RuleGroup::retrieval_option, 537, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 538, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex LITERAL savlit fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 539, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: BRKSUP pprobex PNTOKEN trigtex LITERAL savlit fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 540, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit { RUN(rule_action(q, RuleGroup::retrieval_option, 541, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
outpopt: BRKSUP pprobex PYTOKEN trigtex fieldnm trigtex LITERAL savlit trigtex fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 542, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10})); };
outpopt: CALC fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 543, $$, {&$1, &$2, &$3})); };
outpopt: CALC fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 544, $$, {&$1, &$2, &$3, &$4})); };
outpopt: ENUM savkwd fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 545, $$, {&$1, &$2, &$3, &$4})); };
outpopt: ENUM savkwd fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 546, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: ENUM savkwd fieldnm noatph NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 547, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: ENUM savkwd fieldnm noatph fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 548, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: MAX savkwd fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 549, $$, {&$1, &$2, &$3, &$4})); };
outpopt: MAX savkwd fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 550, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: MAX savkwd fieldnm noatph NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 551, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: MAX savkwd fieldnm noatph fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 552, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: MIN savkwd fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 553, $$, {&$1, &$2, &$3, &$4})); };
outpopt: MIN savkwd fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 554, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: MIN savkwd fieldnm noatph NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 555, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: MIN savkwd fieldnm noatph fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 556, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: PERCENT trigtex fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 557, $$, {&$1, &$2, &$3, &$4})); };
outpopt: PERCENT trigtex fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 558, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: PERCENT trigtex LITERAL setppre fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 559, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
outpopt: PERCENT trigtex LITERAL setppre fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 560, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: TOTAL pprobex PNTOKEN fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 561, $$, {&$1, &$2, &$3, &$4})); };
outpopt: TOTAL pprobex PNTOKEN fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 562, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: TOTAL pprobex PYTOKEN fieldnm twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 563, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: TOTAL pprobex PYTOKEN fieldnm twhen fquals twhen { RUN(rule_action(q, RuleGroup::retrieval_option, 564, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
outpopt: GTOTAL trigtex LITERAL { RUN(rule_action(q, RuleGroup::retrieval_option, 565, $$, {&$1, &$2, &$3})); };
outpopt: GRAND TOTAL trigtex LITERAL { RUN(rule_action(q, RuleGroup::retrieval_option, 566, $$, {&$1, &$2, &$3, &$4})); };
outpopt: TRANSPORT savkwd fieldnm noatph { RUN(rule_action(q, RuleGroup::retrieval_option, 567, $$, {&$1, &$2, &$3, &$4})); };
outpopt: TRANSPORT savkwd fieldnm noatph fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 568, $$, {&$1, &$2, &$3, &$4, &$5})); };
outpopt: rptopt;
wexpr: OPAREN wexpr1 CPAREN { $$ = $2; };
wexpr: WITH withinit EVERY { RUN(rule_action(q, RuleGroup::retrieval_selection, 571, $$, {&$1, &$2, &$3})); } condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 572, $$, {&$1, &$2, &$3, &$4, &$5})); };
wexpr: WITH withinit NEQUAL EVERY { RUN(rule_action(q, RuleGroup::retrieval_selection, 573, $$, {&$1, &$2, &$3, &$4})); } condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 574, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
wexpr: WITH withinit condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 575, $$, {&$1, &$2, &$3})); };
wexpr: WITH withinit NEQUAL condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 576, $$, {&$1, &$2, &$3, &$4})); };
wexpr1: wexpr1 AND wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 577, $$, {&$1, &$2, &$3})); };
wexpr1: wexpr1 OR wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 578, $$, {&$1, &$2, &$3})); };
wexpr1: wexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 579, $$, {&$1})); };
condexp: condexp CAND cndexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 580, $$, {&$1, &$2, &$3})); };
condexp: condexp COR cndexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 581, $$, {&$1, &$2, &$3})); };
condexp: condexp COR LITERAL { RUN(rule_action(q, RuleGroup::retrieval_selection, 582, $$, {&$1, &$2, &$3})); };
condexp: cndexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 583, $$, {&$1})); };
cndexp: OPAREN condexp CPAREN { $$ = $2; };
cndexp: pcexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 585, $$, {&$1})); };
cndexp: cexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 586, $$, {&$1})); };
whexpr: OPAREN whexpr1 CPAREN { $$ = $2; };
whexpr: WHEN wheninit EVERY condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 588, $$, {&$1, &$2, &$3, &$4})); };
whexpr: WHEN wheninit NEQUAL EVERY condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 589, $$, {&$1, &$2, &$3, &$4, &$5})); };
whexpr: WHEN wheninit condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 590, $$, {&$1, &$2, &$3})); };
whexpr: WHEN wheninit NEQUAL condexp { RUN(rule_action(q, RuleGroup::retrieval_selection, 591, $$, {&$1, &$2, &$3, &$4})); };
whexpr1: whexpr1 AND whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 592, $$, {&$1, &$2, &$3})); };
whexpr1: whexpr1 OR whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 593, $$, {&$1, &$2, &$3})); };
whexpr1: whexpr { RUN(rule_action(q, RuleGroup::retrieval_selection, 594, $$, {&$1})); };
pcexpr: fieldnm pprobe PYTOKEN trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 595, $$, {&$1, &$2, &$3, &$4})); };
pcexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 596, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
pcexpr: fieldnm pprobe PNTOKEN { RUN(rule_action(q, RuleGroup::retrieval_selection, 597, $$, {&$1, &$2, &$3})); };
pcexpr: fieldnm pprobe PNTOKEN fquals { RUN(rule_action(q, RuleGroup::retrieval_selection, 598, $$, {&$1, &$2, &$3, &$4})); };
cexpr: cexpr LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 599, $$, {&$1, &$2, &$3})); };
cexpr: fieldnm pprobe PNTOKEN ISNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 600, $$, {&$1, &$2, &$3, &$4})); };
cexpr: fieldnm pprobe PNTOKEN fquals ISNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 601, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexpr: fieldnm pprobe PYTOKEN trigtex ISNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 602, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex ISNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 603, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PNTOKEN NOTNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 604, $$, {&$1, &$2, &$3, &$4})); };
cexpr: fieldnm pprobe PNTOKEN fquals NOTNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 605, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexpr: fieldnm pprobe PYTOKEN trigtex NOTNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 606, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex NOTNULL { RUN(rule_action(q, RuleGroup::retrieval_selection, 607, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PNTOKEN rcoper LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 608, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 609, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 610, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 611, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9})); };
cexpr: fieldnm pprobe PYTOKEN trigtex LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 612, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex LITERAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 613, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
cexpr: fieldnm pprobe PNTOKEN rcoper fieldn2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 614, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper fieldn2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 615, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PNTOKEN rcoper fieldn2 trigtex fquals2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 616, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
cexpr: fieldnm pprobe PNTOKEN fquals rcoper fieldn2 trigtex fquals2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 617, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper fieldn2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 618, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper fieldn2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 619, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9})); };
cexpr: fieldnm pprobe PYTOKEN trigtex rcoper fieldn2 trigtex fquals2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 620, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9})); };
cexpr: fieldnm pprobe PYTOKEN trigtex fquals trigtex rcoper fieldn2 trigtex fquals2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 621, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8, &$9, &$10, &$11})); };
cexpr: cexpr cexcon { RUN(rule_action(q, RuleGroup::retrieval_selection, 622, $$, {&$1, &$2})); };
cexpr: cexcon { $$ = $1; };
fieldnm: FIELDNM savlex savcdsc { RUN(rule_action(q, RuleGroup::field_qualifier, 624, $$, {&$1, &$2, &$3})); };
fieldnm: ASFIELD savlex { RUN(rule_action(q, RuleGroup::field_qualifier, 625, $$, {&$1, &$2})); };
fieldnm: EVAL trigtex LITERAL savlex { RUN(rule_action(q, RuleGroup::field_qualifier, 626, $$, {&$1, &$2, &$3, &$4})); };
fieldnm: EVAL trigtex EVALTEXT savlex { RUN(rule_action(q, RuleGroup::field_qualifier, 627, $$, {&$1, &$2, &$3, &$4})); };
fieldn2: FIELDNM savlex savcdsc { RUN(rule_action(q, RuleGroup::field_qualifier, 628, $$, {&$1, &$2, &$3})); };
fieldn2: EVAL trigtex LITERAL savlex { RUN(rule_action(q, RuleGroup::field_qualifier, 629, $$, {&$1, &$2, &$3, &$4})); };
fquals: fldqual { RUN(rule_action(q, RuleGroup::field_qualifier, 630, $$, {&$1})); };
fquals: fquals fldqual { RUN(rule_action(q, RuleGroup::field_qualifier, 631, $$, {&$1, &$2})); };
fquals2: fldqual { RUN(rule_action(q, RuleGroup::field_qualifier, 632, $$, {&$1})); };
fquals2: fquals fldqual { RUN(rule_action(q, RuleGroup::field_qualifier, 633, $$, {&$1, &$2})); };
fldqual: AS savtok trigtex LITERAL fqualit { RUN(rule_action(q, RuleGroup::field_qualifier, 634, $$, {&$1, &$2, &$3, &$4, &$5})); };
fldqual: AS savtok trigtex FIELDNM fqualit { RUN(rule_action(q, RuleGroup::field_qualifier, 635, $$, {&$1, &$2, &$3, &$4, &$5})); };
fldqual: IMPLICAS fqualit { $$ = ParseValue::code(260); };
fldqual: ASSOC savtok trigtex LITERAL fqualit { RUN(rule_action(q, RuleGroup::field_qualifier, 637, $$, {&$1, &$2, &$3, &$4, &$5})); };
fldqual: ASSOCWITH savtok trigtex FIELDNM fqualit savfld { RUN(rule_action(q, RuleGroup::field_qualifier, 638, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); };
fldqual: COLHDG savtok trigtex LITERAL fqualit { $$ = ParseValue::code(304); };
fldqual: CONV savtok trigtex LITERAL fqualit { $$ = ParseValue::code(301); };
fldqual: DISPLIKE savtok trigtex FIELDNM fqualit savfld { $$ = ParseValue::code(305); };
fldqual: DISPLIKE savtok trigtex EXPALIAS savcdsc { RUN(rule_action(q, RuleGroup::field_qualifier, 642, $$, {&$1, &$2, &$3, &$4, &$5})); };
fldqual: FMT savtok trigtex LITERAL fqualit { $$ = ParseValue::code(276); };
fldqual: MVALUE savtok { RUN(rule_action(q, RuleGroup::field_qualifier, 644, $$, {&$1, &$2})); };
fldqual: SVALUE savtok { RUN(rule_action(q, RuleGroup::field_qualifier, 645, $$, {&$1, &$2})); };
rptopt: COLSUP { RUN(rule_action(q, RuleGroup::report_layout, 646, $$, {&$1})); };
rptopt: AUXPORT { RUN(rule_action(q, RuleGroup::report_layout, 647, $$, {&$1})); };
rptopt: SUPPRESS COLUMN HEADER { RUN(rule_action(q, RuleGroup::report_layout, 648, $$, {&$1, &$2, &$3})); };
rptopt: DBLSPC { RUN(rule_action(q, RuleGroup::report_layout, 649, $$, {&$1})); };
rptopt: DOUBLE SPACE { RUN(rule_action(q, RuleGroup::report_layout, 650, $$, {&$1, &$2})); };
rptopt: NOPAGE { RUN(rule_action(q, RuleGroup::report_layout, 651, $$, {&$1})); };
rptopt: VERT { RUN(rule_action(q, RuleGroup::report_layout, 652, $$, {&$1})); };
rptopt: COLSPC trignum { RUN(rule_action(q, RuleGroup::report_layout, 653, $$, {&$1, &$2})); };
rptopt: COLUMN SPACES trignum { RUN(rule_action(q, RuleGroup::report_layout, 654, $$, {&$1, &$2, &$3})); };
rptopt: COLSPC trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 655, $$, {&$1, &$2, &$3})); };
rptopt: COLUMN SPACES trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 656, $$, {&$1, &$2, &$3, &$4})); };
rptopt: COUNTSUP { RUN(rule_action(q, RuleGroup::report_layout, 657, $$, {&$1})); };
rptopt: COUNT SUPPRESS { RUN(rule_action(q, RuleGroup::report_layout, 658, $$, {&$1, &$2})); };
rptopt: DETSUP { RUN(rule_action(q, RuleGroup::report_layout, 659, $$, {&$1})); };
rptopt: SUPPRESS DETAIL { RUN(rule_action(q, RuleGroup::report_layout, 660, $$, {&$1, &$2})); };
rptopt: FOOTING trightx LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 661, $$, {&$1, &$2, &$3})); };
rptopt: HEADER trightx LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 662, $$, {&$1, &$2, &$3})); };
rptopt: HEADER trightx DEFAULT { RUN(rule_action(q, RuleGroup::report_layout, 663, $$, {&$1, &$2, &$3})); };
rptopt: FORCE { RUN(rule_action(q, RuleGroup::report_layout, 664, $$, {&$1})); };
rptopt: FRMFEED { RUN(rule_action(q, RuleGroup::report_layout, 665, $$, {&$1})); };
rptopt: MARGIN trignum NUMBER { RUN(rule_action(q, RuleGroup::report_layout, 666, $$, {&$1, &$2, &$3})); };
rptopt: NO_WARN { RUN(rule_action(q, RuleGroup::report_layout, 667, $$, {&$1})); };
filname: featum DICT FILEN { RUN(rule_action(q, RuleGroup::retrieval_sentence, 668, $$, {&$1, &$2, &$3})); };
filname: featum FILEN { RUN(rule_action(q, RuleGroup::retrieval_sentence, 669, $$, {&$1, &$2})); };
filname: featum XMLDATA EXPID savlex EXPID savlit { RUN(rule_action(q, RuleGroup::retrieval_sentence, 670, $$, {&$1, &$2, &$3, &$4, &$5, &$6})); } udict { RUN(rule_action(q, RuleGroup::retrieval_sentence, 671, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7, &$8})); };
mtuspec: MTU_K trignum { RUN(rule_action(q, RuleGroup::retrieval_option, 672, $$, {&$1, &$2})); };
mtuspec: MTU_K trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_option, 673, $$, {&$1, &$2, &$3})); };
blkspec: BLK trignum { RUN(rule_action(q, RuleGroup::retrieval_option, 674, $$, {&$1, &$2})); };
blkspec: BLK trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_option, 675, $$, {&$1, &$2, &$3})); };
xmlopt: TOXML xmlopttail { RUN(rule_action(q, RuleGroup::report_layout, 676, $$, {&$1, &$2})); };
xmlopttail: %empty;
xmlopttail: xmlopttail WITHDTD { RUN(rule_action(q, RuleGroup::report_layout, 678, $$, {&$1, &$2})); };
xmlopttail: xmlopttail ELEMENTS { RUN(rule_action(q, RuleGroup::report_layout, 679, $$, {&$1, &$2})); };
xmlopttail: xmlopttail WITHSCHEMA { RUN(rule_action(q, RuleGroup::report_layout, 680, $$, {&$1, &$2})); };
xmlopttail: xmlopttail SCHEMAONLY { RUN(rule_action(q, RuleGroup::report_layout, 681, $$, {&$1, &$2})); };
xmlopttail: xmlopttail XMLMAPPING trigtex LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 682, $$, {&$1, &$2, &$3, &$4})); };
xmlopttail: xmlopttail TO trigtex LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 683, $$, {&$1, &$2, &$3, &$4})); };
xmlopttail: xmlopttail USINGXSL trigtex LITERAL { RUN(rule_action(q, RuleGroup::report_layout, 684, $$, {&$1, &$2, &$3, &$4})); };
lptropt: LPTR trignum { RUN(rule_action(q, RuleGroup::retrieval_option, 685, $$, {&$1, &$2})); };
lptropt: LPTR trignum NUMBER { RUN(rule_action(q, RuleGroup::retrieval_option, 686, $$, {&$1, &$2, &$3})); };
saveopt: SAVING fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 687, $$, {&$1, &$2})); };
saveopt: SAVING fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 688, $$, {&$1, &$2, &$3})); };
saveopt: SAVING fieldnm NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 689, $$, {&$1, &$2, &$3})); };
saveopt: SAVING fieldnm fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 690, $$, {&$1, &$2, &$3, &$4})); };
saveopt: SAVING KUNIQUE fieldnm { RUN(rule_action(q, RuleGroup::retrieval_option, 691, $$, {&$1, &$2, &$3})); };
saveopt: SAVING KUNIQUE fieldnm fquals { RUN(rule_action(q, RuleGroup::retrieval_option, 692, $$, {&$1, &$2, &$3, &$4})); };
saveopt: SAVING KUNIQUE fieldnm NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 693, $$, {&$1, &$2, &$3, &$4})); };
saveopt: SAVING KUNIQUE fieldnm fquals NONULLS { RUN(rule_action(q, RuleGroup::retrieval_option, 694, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexcon: rcoper Pnoq LITERAL Pqok trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 695, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexcon: rcoper Pnoq fieldn2 Pqok trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 696, $$, {&$1, &$2, &$3, &$4, &$5})); };
cexcon: rcoper Pnoq fieldn2 Pqok trigtex fquals2 trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 697, $$, {&$1, &$2, &$3, &$4, &$5, &$6, &$7})); };
rcoper: SPOKEN trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 698, $$, {&$1, &$2})); };
rcoper: MATCHES trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 699, $$, {&$1, &$2})); };
rcoper: NMATCH trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 700, $$, {&$1, &$2})); };
rcoper: coper;
coper: GREATER trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 702, $$, {&$1, &$2})); };
coper: EQUAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 703, $$, {&$1, &$2})); };
coper: GREATEQ trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 704, $$, {&$1, &$2})); };
coper: LESS trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 705, $$, {&$1, &$2})); };
coper: NEQUAL trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 706, $$, {&$1, &$2})); };
coper: LESSEQ trigtex { RUN(rule_action(q, RuleGroup::retrieval_selection, 707, $$, {&$1, &$2})); };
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
