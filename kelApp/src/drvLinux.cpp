// drvLinux.cpp - the IOC shell commands and their registrars.
