// Meta data points ('m'): named values about the agent for the server.
//   zmSendMeta           queues one column/value pair
//   zmApi                turns the meta input files "api/*.mi" into meta
//                        data points (the communication thread, every second)
//   zmMetaInputParse     the pairs of one meta input text
//   zmGatewayInfoQuery   asks a gateway for its version, file id, VAR ID and
//                        customer ('I')
//   zmMetaSetAgentMetaHook, zmMetaAgentMetaQueued   what follows the agent's
//                        own meta data point (the extensions' point)
#pragma once

#include <string>
#include <utility>
#include <vector>

struct zmComRec;

// The longest meta payload; a meta input file whose pairs need more goes out
// as several data points.
constexpr size_t ZM_META_MAX = 4095;

void zmSendMeta(const char *column, const char *value);
void zmApi();

// 0 when the text has fewer than two lines (the file then stays); otherwise 1
// and the pairs: a "col=NAME" line (NAME not empty) followed later by a
// "val=VALUE" line (VALUE not empty); other lines are skipped.
int zmMetaInputParse(const char *text, std::vector<std::pair<std::string, std::string>> *pairs);

// Connects rec, sends 'I' and reads the four-line answer. 1 when the peer
// answered; else 0 with rec->errText. The connection, when one was made, is
// left to the caller to close, so that a timed query is not timed with the
// close's pause.
int zmGatewayInfoQuery(zmComRec *rec, std::string *varId, std::string *customer, std::string *version,
                       std::string *fileId);

// Called by zmMetaAgentMetaQueued, which the agent's meta data point calls
// once it is queued; none: nothing.
using zmAgentMetaHook = void (*)();
void zmMetaSetAgentMetaHook(zmAgentMetaHook hook);
void zmMetaAgentMetaQueued();
