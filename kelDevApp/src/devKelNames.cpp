// devKelNames.cpp - texts of the records that a template makes of its
// macros: an event code's name (NAME), which a database file cannot cut to
// the size of a record's field. At iocInit, before the records process, a
// record's info tag kelDesc becomes its DESC and a stringin's info tag
// kelName its VAL, each cut to what the field holds, at a whole character
// (UTF-8).
#include <cstring>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <stringinRecord.h>

#include "devKelNames.h"

namespace devkel {

namespace {

// Copies text into a field of size bytes, cut at a character boundary.
void copyCut(char *field, size_t size, const char *text) {
  size_t n = strnlen(text, size);
  if (n == size) {
    n = size - 1;
    // Not inside a character: back over its continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  memcpy(field, text, n);
  field[n] = '\0';
}

} // namespace

void applyNames() {
  DBENTRY entry;
  dbInitEntry(pdbbase, &entry);
  for (long rt = dbFirstRecordType(&entry); rt == 0; rt = dbNextRecordType(&entry)) {
    const bool stringin = strcmp(dbGetRecordTypeName(&entry), "stringin") == 0;
    for (long r = dbFirstRecord(&entry); r == 0; r = dbNextRecord(&entry)) {
      if (dbIsAlias(&entry))
        continue;
      auto *prec = static_cast<dbCommon *>(entry.precnode->precord);
      if (dbFindInfo(&entry, "kelDesc") == 0)
        copyCut(prec->desc, sizeof prec->desc, dbGetInfoString(&entry));
      if (stringin && dbFindInfo(&entry, "kelName") == 0) {
        auto *rec = reinterpret_cast<stringinRecord *>(prec);
        copyCut(rec->val, sizeof rec->val, dbGetInfoString(&entry));
        rec->udf = FALSE;
      }
    }
  }
  dbFinishEntry(&entry);
}

} // namespace devkel
