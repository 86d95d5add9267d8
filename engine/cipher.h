// The classic format's key schedule and record cipher (Key, KeyStream, derive_key), by the name the
// operations include; they live with the rest of that format in engine/format/.
#pragma once
#include "engine/format/classic_cipher.h"
