// evrIrqHandlerThread.cpp - the interrupt delivery threads.
