// erapiEvent.cpp
#include "erapi.h"
#include "regAccess.h"
