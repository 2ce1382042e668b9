// The QLFC decoder stage: repeats the encoder's decisions with its own model
// and writes the transformed stream back, rebuilding each run's symbol from
// the move-to-front list (the front symbol is the run's; its rank says where
// it goes back to).
//
// A stream no encoder writes (a chunk length of 0 or above block_limit, a
// run exponent of 32 or more, a rank of 0, a run longer than the rest of
// its chunk) ends the block's decoding: the stage keeps what it wrote and
// finishes. So it never reads or writes outside its windows, and garbage
// cannot keep it going without writing.
#pragma once
#include <cstdint>

#include "qlfc/chunk_coding.h"

// Coroutine body on a QlfcStage; runs once per benchmark block.
void qlfc_decode(Coroutine* co);

// Decodes one chunk body and writes its bytes; false when the stream breaks
// the bounds above.
bool decode_chunk(QlfcStage* s);
