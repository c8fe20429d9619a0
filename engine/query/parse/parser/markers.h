#pragma once
// The grammar's marker rules: empty rules whose actions save the word just read, switch a
// lexer mode on before the next word is read, or record a place in the echo text. Each returns
// 0, or the code that ends the parse.

namespace kestrune {

struct QueryParse;

int marker_in_ex(QueryParse& q);
int marker_not_ex(QueryParse& q);
int marker_chkset(QueryParse& q);
int marker_knsel(QueryParse& q);
int marker_kfrom(QueryParse& q);
int marker_selval(QueryParse& q, bool lookahead_held);
int marker_ivalhdr(QueryParse& q, bool lookahead_held);
int marker_featum(QueryParse& q);
int marker_Rsetsel(QueryParse& q);
int marker_withinit(QueryParse& q);
int marker_wheninit(QueryParse& q);
int marker_Pnoq(QueryParse& q);
int marker_Pqok(QueryParse& q);
int marker_trightx(QueryParse& q);
int marker_trigtex(QueryParse& q);
int marker_pprobe(QueryParse& q);
int marker_pprobel(QueryParse& q);
int marker_pprobex(QueryParse& q);
int marker_noatph(QueryParse& q);
int marker_twhen(QueryParse& q);
int marker_savnum(QueryParse& q);
int marker_savcdsc(QueryParse& q);
int marker_savfld(QueryParse& q);
int marker_savlex(QueryParse& q);
int marker_savtok(QueryParse& q);
int marker_savkwd(QueryParse& q);
int marker_savlit(QueryParse& q);
int marker_fqualit(QueryParse& q);
int marker_trignum(QueryParse& q);
int marker_setppre(QueryParse& q);
int marker_setgb(QueryParse& q);
int marker_setcast(QueryParse& q);

}  // namespace kestrune
