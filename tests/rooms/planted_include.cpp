// A source planted in a room: it includes the one header the test names (ZOL_PLANTED_INCLUDE) and
// nothing else, so whether it compiles says whether the room's include folders reach that header.
#include ZOL_PLANTED_INCLUDE
