// Reading one trace with several threads, with the figures of one. The
// input is read in order into chunks of whole lines (a line longer than a
// chunk is gathered, its head and end, as the line splitter keeps it);
// workers split and tokenize the chunks apart, each line by itself; the
// calling thread hands the lines to the reader in file order, so that the
// connections, their requests and the model see what one thread would.
// A bounded ring of chunks keeps memory flat whatever the input's size.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace tracereport {

class TraceReader;

// Reads up to size bytes into data: how many (0 at the end of the input or
// on an error, which the caller tells apart).
using ReadInput = std::function<size_t(char* data, size_t size)>;

struct ParallelReading {
    unsigned jobs = 2;  // threads: workers and the one that places the lines
    size_t chunkBytes = 64 << 10;
    // The connections of a file read exactly may be placed by several
    // threads (from kApartFrom jobs on: with fewer, one thread places
    // every line beside the workers), their requests handed to the model
    // in file order.
    bool byConnection = false;
    static constexpr unsigned kApartFrom = 4;
    // The chunk size from TRACEREPORT_CHUNK_BYTES when set (for tests, so
    // that cuts fall everywhere), else chunkBytes.
    static size_t chunkBytesFromEnvironment(size_t otherwise);
};

// How the lines were placed: in file order by one thread (pooled: because
// the file's times must be pooled across connections, an older driver's),
// by connection, or not at all: the file has what cannot be placed apart
// (two processes writing with one tag), and the model was fed only part of
// it; it must be read again by one thread into a model of its own.
enum class Placed { inOrder, pooled, byConnection, givenUp };

// Feeds everything read to reader (not finished: the caller finishes it).
// Returns the bytes read.
uint64_t readInParallel(TraceReader& reader, const ReadInput& read, const ParallelReading& how,
                        Placed* placed = nullptr);

}  // namespace tracereport
