#pragma once
// Coarse envelopes of a sparkline's samples, appended after them for the trace shader, which rejects
// a record lying far from a fragment with two reads instead of reading its samples.
#include <cstddef>
#include <cstdint>
#include <vector>

// Columns per block of the two levels; the second level's blocks are whole blocks of the first.
inline constexpr int64_t traceEnvelopeBlock0 = 16;
inline constexpr int64_t traceEnvelopeBlock1 = 256;

// The floats the envelopes of `rows` rows over `columns` columns take.
size_t traceEnvelopeFloats(size_t rows, int64_t columns);

// Appends to data (rows x columns samples, column x rows + row) the level of blocks of 16 columns,
// then the level of blocks of 256: in each, block b of row r holds the least and the greatest sample
// of the row over the block's columns at 2 (b x rows + r) and 2 (b x rows + r) + 1 from the level's
// start. The last block of a level may be short. A block holding a NaN spans -inf to +inf.
void appendTraceEnvelopes(std::vector<float> &data, size_t rows, int64_t columns);
