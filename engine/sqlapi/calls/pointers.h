#pragma once
// The pointers through which the in-process client calls the SQL call layer.

#include "sqlapi/calls/calls.h"
#include "sqlapi/calls/server.h"

namespace kestrune {

/// The calls of the layer as the in-process client reaches them: a host may put its own in their
/// place before the local connection is made, which otherwise sets them to the layer's own.
extern decltype(&LS_SQAssociate) LS_SQAssociatep;
extern decltype(&LS_SQBind) LS_SQBindp;
extern decltype(&LS_SQCancel) LS_SQCancelp;
extern decltype(&LS_SQClose) LS_SQClosep;
extern decltype(&LS_SQCommit) LS_SQCommitp;
extern decltype(&LS_SQConnect) LS_SQConnectp;
extern decltype(&LS_SQConnectOpts) LS_SQConnectOptsp;
extern decltype(&LS_SQDefBindExec) LS_SQDefBindExecp;
extern decltype(&LS_SQDefine) LS_SQDefinep;
extern decltype(&LS_SQDisconnect) LS_SQDisconnectp;
extern decltype(&LS_SQErrorMessage) LS_SQErrorMessagep;
extern decltype(&LS_SQExec) LS_SQExecp;
extern decltype(&LS_SQFetch) LS_SQFetchp;
extern decltype(&LS_SQGetInfo) LS_SQGetInfop;
extern decltype(&LS_SQLogoff) LS_SQLogoffp;
extern decltype(&LS_SQLogon) LS_SQLogonp;
extern decltype(&LS_SQOpen) LS_SQOpenp;
extern decltype(&LS_SQOutParams) LS_SQOutParamsp;
extern decltype(&LS_SQRollback) LS_SQRollbackp;
extern decltype(&LS_SQTXBegin) LS_SQTXBeginp;
extern decltype(&LS_SQnDescribe) LS_SQnDescribep;
/// Sets every pointer that is still null to the layer's own call.
void sql_server_pointers_init();

}  // namespace kestrune
