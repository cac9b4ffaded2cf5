// NATLIX.JNL: what a run changed, batch by batch. Each batch of greetings is
// one record ending in COMMIT, on the disk (one sync) before any of its
// writes is made; checkpoints say which batches the BBS's files hold on the
// disk. The format and the guarantee are in docs/JOURNAL.md.
//
// A journal is data, never instructions: it names the BBS's files by kind
// (bbsdata/Kinds.h), never by path, and every line carries its own checksum.
//
// The journal's room, one job a file: Line.h the line format, Records.h the
// entry kinds as types (every key is spelled there), Reader.h the one
// reader, Writer.h the one writer and the write path's guard, View.h the
// last run as the entries tell it. This header is all of them.
#pragma once

#include "journal/Line.h"
#include "journal/Reader.h"
#include "journal/Records.h"
#include "journal/View.h"
#include "journal/Writer.h"
