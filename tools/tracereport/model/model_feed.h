// What the reading of a trace hands the model and asks of it. When one
// thread places every line, the model itself takes it; when a file's
// connections are placed by several threads, each thread's part is recorded
// with its place in file order (read/feed_recorder.h) and handed to the
// model in that order, as one thread would have.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/tracereport/base/records.h"

namespace tracereport {

class ModelFeed {
public:
    virtual ~ModelFeed() = default;

    virtual void problem(Problem kind, Place place, const std::string& excerpt) = 0;
    // A session's banner: its index (-1 beyond the bound).
    virtual int64_t addSession(const Session& s) = 0;
    // A connection starts: the handle by which the reader names it until it
    // ends (handles of ended connections are given again).
    virtual uint32_t startConnection(const ConnectionInfo& info) = 0;
    virtual void updateConnection(uint32_t handle, const ConnectionInfo& info) = 0;
    // An open connection's info as the reader gave it last (the reader keeps none).
    virtual const ConnectionInfo& connectionInfo(uint32_t handle) const = 0;
    // shared: another process wrote with the same tag while it was open.
    virtual void endConnection(uint32_t handle, bool closed, bool shared) = 0;
    virtual void addRequest(uint32_t handle, const Request& r) = 0;
    // A time whose request was counted without it (two processes on one
    // tag): database time of the connection, no request more, a guess.
    virtual void addUnmatchedTime(uint32_t handle, uint64_t ms) = 0;
    // The key of a session addSession gave (for the connections it begins).
    virtual std::string sessionKey(int64_t session) const = 0;
    // Problems counted so far, of every kind (a recording keeps where it
    // was asked, and tells it once the model has what came before).
    virtual uint64_t problemsSoFar() = 0;

    // ---- where the banners that wait for their connection are kept ----
    // True when the feed keeps them (several threads place the lines): the
    // tracker then hands each banner's end to bannerEnded and asks
    // claimSession where a connection may begin with one, instead of keeping
    // them itself.
    virtual bool keepsBanners() const { return false; }
    virtual void bannerEnded(int64_t session) {}
    // The oldest banner that waits, taken for a connection that begins:
    // false when none waits.
    virtual bool claimSession(int64_t& session, std::string& key) { return false; }

    // ---- where what follows stands in the file (for a recording) ----
    // phase: 0 before the line's own records (a line cut, a banner cut
    // short), 1 its records, 2 the shutdowns its end lets end; order, then
    // then, tell apart what several threads record at one line's phase 2.
    virtual void at(uint64_t line, unsigned phase, uint64_t order = 0, uint64_t then = 0) {}
    // The reading met what it cannot place apart (two processes on one tag).
    virtual void cannotPlaceApart() {}
};

}  // namespace tracereport
