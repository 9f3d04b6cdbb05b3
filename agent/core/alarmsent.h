// The alarm-sent pairing list: which alarms went to the server and still
// wait for their diagnostic, per spool queue. The upload keeps it:
//   zmAlarmSentUpdate  'a' an alarm was sent, 'c' may this diagnostic go,
//                      'd' the diagnostic was sent
//   zmAlarmSentReset   empties the list (start-up, tests)
// A data point is named by its file name ("<14-digit id><type>.dat") or by
// the id alone.
#pragma once

// 'a' and 'd' return 1; 'c' 1 when the alarm of the same id and queue was
// sent; 0 for any other mode.
int zmAlarmSentUpdate(const char *fileName, char mode, const char *queue);
void zmAlarmSentReset();
