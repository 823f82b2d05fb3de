#pragma once
// Coarse envelopes of a sparkline's samples, appended after them for the trace shader, which rejects
// a record lying far from a fragment with two reads instead of reading its samples.
// Index: envelopes · the record index
#include <cstddef>
#include <cstdint>

struct TraceVisInfo;

// Columns per block of the two levels; the second level's blocks are whole blocks of the first.
inline constexpr int64_t traceEnvelopeBlock0 = 16;
inline constexpr int64_t traceEnvelopeBlock1 = 256;

// The floats the envelopes of `rows` rows over `columns` columns take.
size_t traceEnvelopeFloats(size_t rows, int64_t columns);

// Writes to out (traceEnvelopeFloats floats), for the samples (rows x columns, column x rows + row),
// the level of blocks of 16 columns, then the level of blocks of 256: in each, block b of row r
// holds the least and the greatest sample of the row over the block's columns at 2 (b x rows + r)
// and 2 (b x rows + r) + 1 from the level's start. The last block of a level may be short. A block
// holding a NaN spans -inf to +inf.
void traceEnvelopes(float const *samples, size_t rows, int64_t columns, float *out);

// The record index after the envelopes, one entry per block of 16 columns: 4 header floats (the
// least envelope bound of the block's series records, the width of a bin, the greatest line weight
// of any record, 0), then for each of traceIndexBins bins over the records' bounds W words of 16
// bits (W = (records + 15) / 16, each word the float of its value), bit i % 16 of word i / 16 set
// when record i's bounds over the block and the next meet the bin, then W words of the records every
// fragment draws (those of other kinds, and series whose bounds are not finite), then W words of
// every record of a bin or drawn always. A record of no rows is in no word. Only for builds of
// traceIndexMinRecords to traceIndexMaxRecords records: with fewer, reading every record costs less.
inline constexpr int traceIndexBins = 32;
inline constexpr size_t traceIndexMinRecords = 8;
inline constexpr size_t traceIndexMaxRecords = 128;
size_t traceIndexFloats(size_t records, int64_t columns);
// Writes the index (traceIndexFloats floats) of the records to out, from the envelopes of their samples.
void traceRecordIndex(float const *envelopes, TraceVisInfo const *infos, size_t records, size_t rows, int64_t columns, float *out);
