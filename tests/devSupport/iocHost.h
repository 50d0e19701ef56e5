// iocHost.h - the tests' IOC (iocBoot.h) and its Channel Access client, on
// the IOC's own ports; the tests read the simulated board's trace directly.
#ifndef KEL_TESTS_IOCHOST_H
#define KEL_TESTS_IOCHOST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cadef.h>
#include <epicsTime.h>
#include <iocsh.h>

#include "epicsHost.h"
#include "iocBoot.h"
#include "kelBoards.h"
#include "kelsim.h"
#include "simBoard.h"

namespace kel::test {

// A Channel Access client of the IOC: puts that wait until the record has
// processed, gets, and monitors.
class Client {
public:
  Client() { ca_context_create(ca_enable_preemptive_callback); }
  ~Client() {
    for (chid c : channels_)
      ca_clear_channel(c);
    ca_context_destroy();
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  chid channel(const std::string &pv) {
    chid c = nullptr;
    if (ca_create_channel(pv.c_str(), nullptr, nullptr, CA_PRIORITY_DEFAULT, &c) != ECA_NORMAL ||
        ca_pend_io(kPendSeconds) != ECA_NORMAL) {
      ADD_FAILURE() << pv << " does not connect";
      return nullptr;
    }
    channels_.push_back(c);
    return c;
  }

  // Writes count values of type (a DBR_ type) and waits until the record has
  // processed. False on failure or time-out.
  bool put(const std::string &pv, chtype type, unsigned long count, const void *values) {
    chid c = channel(pv);
    if (c == nullptr)
      return false;
    Done done;
    if (ca_array_put_callback(type, count, c, values, &Done::callback, &done) != ECA_NORMAL)
      return false;
    ca_flush_io();
    return done.wait();
  }
  bool put(const std::string &pv, double value) { return put(pv, DBR_DOUBLE, 1, &value); }
  // Writes without waiting for the record (one that never processes).
  bool putNoWait(const std::string &pv, double value) {
    chid c = channel(pv);
    return c != nullptr && ca_put(DBR_DOUBLE, c, &value) == ECA_NORMAL && ca_flush_io() == ECA_NORMAL;
  }

  // The value, alarm and time of a record's field.
  struct Value {
    long value;
    short severity;
    epicsTimeStamp stamp;
  };
  Value get(const std::string &pv) {
    const auto v = fetch<dbr_time_long>(pv, DBR_TIME_LONG);
    return {v.value, v.severity, v.stamp};
  }
  // A field's value as a double, and its alarm severity.
  struct Real {
    double value;
    short severity;
  };
  Real getReal(const std::string &pv) {
    const auto v = fetch<dbr_sts_double>(pv, DBR_STS_DOUBLE);
    return {v.value, v.severity};
  }
  // Waits until a field holds want to within tolerance, through a monitor of
  // its value; false on time-out (the last value is reported). The server
  // reads a new monitor's first value before it lets the monitor see
  // changes: a change in between comes with no update, so a read made after
  // the subscription (the server serves the two in turn) looks as well.
  bool awaitReal(const std::string &pv, double want, double tolerance = 0) {
    chid c = channel(pv);
    if (c == nullptr)
      return false;
    struct Watch {
      std::mutex mutex;
      std::condition_variable changed;
      double want, tolerance;
      double value = 0;
      bool held = false; // want seen, by an update or the read
      void see(double v) {
        std::lock_guard lock(mutex);
        value = v;
        held = held || std::abs(v - want) <= tolerance;
        changed.notify_all();
      }
      static void onUpdate(event_handler_args args) {
        if (args.status == ECA_NORMAL)
          static_cast<Watch *>(args.usr)->see(*static_cast<const dbr_double_t *>(args.dbr));
      }
    } w{{}, {}, want, tolerance};
    evid id = nullptr;
    if (ca_create_subscription(DBR_DOUBLE, 1, c, DBE_VALUE, &Watch::onUpdate, &w, &id) != ECA_NORMAL)
      return false;
    dbr_double_t now = 0;
    if (ca_get(DBR_DOUBLE, c, &now) == ECA_NORMAL && ca_pend_io(kPendSeconds) == ECA_NORMAL)
      w.see(now);
    bool held;
    {
      std::unique_lock lock(w.mutex);
      held = w.changed.wait_for(lock, kWait, [&] { return w.held; });
      if (!held)
        ADD_FAILURE() << pv << " is " << w.value << ", not " << want;
    }
    ca_clear_subscription(id);
    ca_flush_io();
    return held;
  }
  // A field's value as text.
  std::string getText(const std::string &pv) { return fetch<dbr_sts_string>(pv, DBR_STS_STRING).value; }
  std::vector<uint8_t> getBytes(const std::string &pv) {
    chid c = channel(pv);
    std::vector<uint8_t> bytes(c != nullptr ? ca_element_count(c) : 0);
    unsigned long n = 0;
    if (c == nullptr || ca_array_get(DBR_CHAR, bytes.size(), c, bytes.data()) != ECA_NORMAL ||
        ca_pend_io(kPendSeconds) != ECA_NORMAL)
      ADD_FAILURE() << "caget " << pv << " failed";
    chid nord = channel(pv + ".NORD");
    dbr_long_t count = 0;
    if (nord != nullptr && ca_get(DBR_LONG, nord, &count) == ECA_NORMAL &&
        ca_pend_io(kPendSeconds) == ECA_NORMAL)
      n = static_cast<unsigned long>(count);
    bytes.resize(n < bytes.size() ? n : bytes.size());
    return bytes;
  }

  // The updates of a monitor, as they come.
  class Monitor {
  public:
    struct Update {
      std::string pv;
      long value;
      short severity;
      epicsTimeStamp stamp;
    };
    // Waits until n updates have come; false on time-out.
    bool waitFor(size_t n) {
      return waitUntil([n](const std::vector<Update> &u) { return u.size() >= n; });
    }
    // Waits until done(updates) holds; false on time-out.
    template <class Done> bool waitUntil(Done done) {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, kWait, [&] { return done(updates_); });
    }
    std::vector<Update> updates() {
      std::lock_guard lock(mutex_);
      return updates_;
    }

  private:
    friend class Client;
    static void onUpdate(event_handler_args args) {
      auto *self = static_cast<Monitor *>(args.usr);
      if (args.status != ECA_NORMAL)
        return;
      const auto *v = static_cast<const dbr_time_long *>(args.dbr);
      std::lock_guard lock(self->mutex_);
      self->updates_.push_back({ca_name(args.chid), v->value, v->severity, v->stamp});
      self->changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Update> updates_;
  };

  // Monitors the value of each pv into m; the first update of each is its
  // value when connected, which waitFor counts.
  bool monitor(const std::vector<std::string> &pvs, Monitor &m) {
    for (const std::string &pv : pvs) {
      chid c = channel(pv);
      if (c == nullptr || ca_create_subscription(DBR_TIME_LONG, 1, c, DBE_VALUE | DBE_ALARM,
                                                 &Monitor::onUpdate, &m, nullptr) != ECA_NORMAL)
        return false;
    }
    ca_flush_io();
    return m.waitFor(pvs.size());
  }

private:
  static constexpr double kPendSeconds = 10.0;

  template <class Dbr> Dbr fetch(const std::string &pv, chtype type) {
    chid c = channel(pv);
    Dbr v{};
    if (c == nullptr || ca_get(type, c, &v) != ECA_NORMAL || ca_pend_io(kPendSeconds) != ECA_NORMAL)
      ADD_FAILURE() << "caget " << pv << " failed";
    return v;
  }

  struct Done {
    static void callback(event_handler_args args) {
      auto *self = static_cast<Done *>(args.usr);
      std::lock_guard lock(self->mutex);
      self->status = args.status;
      self->done = true;
      self->changed.notify_all();
    }
    bool wait() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, kWait, [&] { return done; }) && status == ECA_NORMAL;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int status = 0;
  };

  std::vector<chid> channels_;
};

// The IOC booted on a database, and a client of it on the IOC's ports.
class Booted {
public:
  bool start(const char *db, int boards = 1) {
    if (!ioc.boot(db, "", boards))
      return false;
    client_ = std::make_unique<Client>();
    return true;
  }
  Client &ca() { return *client_; }
  Ioc ioc;

private:
  std::unique_ptr<Client> client_;
};

// Runs once, in the next boot, when the records are bound to their boards
// and before the IOC runs: the arrivals that the handler takes then wait in
// the records' queue, which nothing drains until the IOC runs.
void beforeRunning(std::function<void()> f);
// Runs once, in the next boot, before the records' init: what it sets on
// the board is what the records find there.
void beforeRecordsInit(std::function<void()> f);
// Runs once, in the next boot, where the save-and-restore module restores
// in its pass 1: after the records' init, before any record is processed
// at iocInit (PINI).
void whereRestored(std::function<void()> f);

// A record's lock held for a scope: the board's thread, which processes the
// records, waits at the record.
class HeldRecord {
public:
  explicit HeldRecord(const char *pv);
  ~HeldRecord();
  // The record's VAL as a long, read with the lock held.
  long value() const;
  HeldRecord(const HeldRecord &) = delete;
  HeldRecord &operator=(const HeldRecord &) = delete;

private:
  void *record_ = nullptr;
};

// Puts a field's value as the save-and-restore module's pass 1 puts its
// saved text: into the field, the record not processed.
void restoreField(const char *pv, const char *value);

// "record.FIELD" of each field that the IOC's records name in their info
// tag (a list of fields).
std::vector<std::string> taggedFields(const char *tag);

// Each record of the IOC in alarm, as "<name>: <status> <severity>".
std::vector<std::string> recordsInAlarm();

// Waits until done(counts) holds for what the table's handler has taken
// from the named board; false on time-out.
template <class Done> bool awaitHandler(const char *name, Done done) {
  kelBoard *b = kelBoardFind(name);
  if (b == nullptr)
    return false;
  kelBoardLock(b);
  bool served = true;
  while (served && !done(kelBoardGetCounts(b)))
    served = kelBoardAwaitIrq(b, std::chrono::duration<double>(kWait).count()) == 0;
  kelBoardUnlock(b);
  return served;
}

// The board time (seconds, ticks at 1 MHz) as the IOC's kelTimeConfig
// converts it: the seconds counter counts EPICS seconds.
inline epicsTimeStamp boardTime(uint32_t seconds, uint32_t ticks) { return {seconds, ticks * 1000u}; }

} // namespace kel::test

inline bool operator==(const epicsTimeStamp &a, const epicsTimeStamp &b) {
  return a.secPastEpoch == b.secPastEpoch && a.nsec == b.nsec;
}

inline void PrintTo(const epicsTimeStamp &t, std::ostream *os) { *os << t.secPastEpoch << "." << t.nsec; }

#endif
