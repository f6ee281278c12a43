// The records the agent fills in reach the provider as raw bytes. Every text
// field of such a record is cut at the end of its own array before anything
// reads it, so a field that arrives without its zero is read as a shorter text
// instead of running on into the next field or past the record.
#pragma once

#include "Interface/ZevaRecords.h"

void TerminateRecordTexts(ZEVAAUTHINFO& info);
void TerminateRecordTexts(ZEVALOGININFO& info);
void TerminateRecordTexts(ZEVAERRORINFO& info);
void TerminateRecordTexts(ZEVAAGENTINFO& info);
