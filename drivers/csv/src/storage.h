// The storage layer under INSERT, UPDATE, DELETE, CREATE and DROP TABLE:
// transactions over the CSV files of a data-source directory, durable and
// safe against crashes and concurrent writers.  Internal to the driver
// (C++); nothing here knows ODBC.
//
// Files.  A table is a file of the directory ("orders.csv").  Beside it:
//   .orders.csv.lock          its lock file (locking.h), kept for good;
//   .orders.csv.new-<16 hex>  a new copy being written, or left by a
//                             writer that died;
//   .commit-<16 hex>          the record of a commit changing several
//                             tables, present only while it is applied.
// None of these ends in ".csv", so no listing of tables shows them.
//
// Snapshots.  A transaction reads a table whole, under the table's shared
// lock, into a private copy and keeps the file it read open, so that the
// file's identity (device, inode, size, modification time) stays a true
// version: no other file can take its inode while it is open.  Reading a
// second table checks that the tables read before are unchanged, so that a
// transaction never sees two tables from different moments (conflict
// otherwise).  Changes go to the private copies only (read-your-writes).
// A transaction thus holds in memory every table it has touched, whole;
// plain queries stream the files with CsvReader instead and need no lock,
// since a file is only ever replaced whole.
//
// Commit takes the locks of every table the transaction touched, in name
// order (exclusive for those it changes, shared for those it only read),
// checks that each is still the version it read (conflict otherwise),
// then writes each changed table as a new file beside it (created
// exclusively with mode 0600, given the old file's mode, and its owner
// where the process may, once written; flushed to disk), renames it over
// the table and flushes the directory.  A table that is a symbolic link is
// read but not written (the rename would replace the link).
// Every commit replaces whole files, appends included: the simplest form
// in which no reader ever sees part of a change.  With several tables
// changed, each table's lock file is first given the name of the commit
// record as its note; then the record listing the renames is written and
// flushed (under a temporary name, renamed into place once whole); the
// renames follow, and the record and the notes are removed once every
// rename is durable.  A process that dies anywhere in that sequence leaves
// either no record (nothing renamed yet: the set is before) or a whole
// record, which recovery carries out (the set is after).
//
// Recovery runs when a directory is opened and whenever a lock is found
// with a note (its writer died): each record is carried out under the
// exclusive locks of its tables, and new copies that no record names are
// removed once their table's lock shows that no live writer holds them.
//
// A directory this process may not write is read without locks when it
// has no lock files (none can be made) and under shared locks otherwise.
//
// Thread use: a Storage is read-only after open and may be shared; a
// Transaction belongs to one connection at a time and must not outlive its
// Storage.  Functions with an error argument never throw (running out of
// memory is an error).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "csvfile.h"
#include "csvwrite.h"
#include "locking.h"

namespace qbcsv {

enum class StorageStatus : uint8_t {
    ok,
    timed_out, // a lock was not had within the time-out (HYT00)
    conflict,  // a table changed since the transaction read it (40001)
    not_found, // no such table
    exists,    // the table to create is there already
    error,     // anything else; the error text says what
};

// A table's rows as the transaction sees them.  `header` holds the column
// names when the table's options say its first row names them; `rows`
// hold every other row, fields as the line held them (text or NULL).
// `bom` and `crlf` describe the file's form, kept when it is rewritten.
struct TableData {
    Row header;
    std::vector<Row> rows;
    bool bom = false;
    bool crlf = true;
};

class Storage {
  public:
    // Opens a directory and recovers it (see above).  timeout_ms bounds
    // each wait for a lock held by a live writer (0: no bound).
    StorageStatus open(const std::string &directory, uint32_t timeout_ms, std::string &error);
    const std::string &directory() const { return directory_; }

    // Carries out every commit record found and removes stray new copies.
    StorageStatus recover(uint32_t timeout_ms, std::string &error) const;

    // Opens the schema file's lock (".schema.ini.lock"), for the SQL side
    // to hold exclusively across CREATE or DROP TABLE: from before the
    // transaction reads the table until its commit and the schema file's
    // rewrite are both done, so that two such statements do not
    // interleave.  Nothing in this layer takes it (a commit taking it would
    // wait for its own caller).  False with error set when it cannot be
    // opened.
    bool open_schema_lock(FileLock &lock, std::string &error) const;

  private:
    std::string directory_;
};

class Transaction {
  public:
    explicit Transaction(const Storage &storage);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // `file` is the table's file name in the directory ("orders.csv": no
    // slash, not starting with a dot); `options` say how it is read and
    // written, and are fixed by the first call that names the table.
    // timeout_ms bounds each wait of the call for a lock (the statement's
    // query time-out; 0: no bound).
    //
    // The table as of the snapshot with the transaction's own changes:
    // not_found when there is no such file (or it was dropped here);
    // conflict when a table read before has changed since (the snapshot
    // cannot hold both: roll back and start again).  `data` stays valid
    // until the transaction ends.
    StorageStatus read(const std::string &file, const CsvOptions &options, uint32_t timeout_ms,
                       const TableData *&data, std::string &error);
    // The same copy, to change in place; the table is written at commit.
    StorageStatus modify(const std::string &file, const CsvOptions &options, uint32_t timeout_ms,
                         TableData *&data, std::string &error);
    StorageStatus insert(const std::string &file, const CsvOptions &options, uint32_t timeout_ms,
                         Row row, std::string &error);
    // A new table with the given header row (ignored when options.header
    // is false): exists when the table is there.
    StorageStatus create(const std::string &file, const CsvOptions &options, uint32_t timeout_ms,
                         Row header, std::string &error);
    // Drops a table: not_found when there is none.
    StorageStatus drop(const std::string &file, const CsvOptions &options, uint32_t timeout_ms,
                       std::string &error);

    // Makes every change durable at once (see above); the transaction is
    // then empty, whatever the status.  ok when nothing was changed.
    StorageStatus commit(uint32_t timeout_ms, std::string &error);
    // Drops every change and the snapshot.
    void rollback();

    bool changed() const;

    struct Entry;

  private:
    StorageStatus entry(const std::string &file, const CsvOptions &options, Entry *&found,
                        std::string &error);
    StorageStatus load(Entry &table, std::string &error);
    StorageStatus commit_locked(std::vector<Entry *> &order, std::string &error);

    const Storage &storage_;
    uint32_t timeout_ms_ = 0;                    // of the call under way
    std::vector<std::unique_ptr<Entry>> tables_; // in the order first named
};

} // namespace qbcsv
