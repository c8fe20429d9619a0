#pragma once
// The two process-wide caches of secure connections. Building an SSL_CTX (certificates, key,
// trust store) costs more than a handshake, so one is kept for each context and side and every
// later binding of that context takes it; a client keeps the sessions its servers gave it, so
// that the next connection to the same server resumes instead of running a full handshake.
//
// A cached SSL_CTX stands for the context's settings when it was built: it is found again only
// by the same context key, side, serial and time. A save gives a context a new key or a newer
// time, so its next binding builds anew (and drops the entries of that key and side made
// before); a created context's entries go when it is cleared or freed. A session is found
// again only by the same peer and the same context, so that no context resumes a session whose
// client certificate and verification were another's.

#include <cstdint>
#include <string>

#include "net/object_list.h"
#include "security/context/context.h"

struct ssl_session_st;

namespace kestrune {

/// An SSL_CTX of the cache, which holds one reference on it.
struct CachedContext {
  CachedContext() = default;
  CachedContext(const CachedContext&) = delete;
  CachedContext& operator=(const CachedContext&) = delete;
  ~CachedContext();
  std::string key;
  int server_side = 0;
  std::uint64_t serial = 0;
  std::int32_t time = 0;
  ssl_ctx_st* ssl_context = nullptr;
};

/// A client session of the cache, which holds one reference on it. `peer` is "host:port" of
/// the server dialled; the context's key and serial say whose session it is.
struct CachedSession {
  CachedSession() = default;
  CachedSession(const CachedSession&) = delete;
  CachedSession& operator=(const CachedSession&) = delete;
  ~CachedSession();
  std::string peer;
  std::string context_key;
  std::uint64_t serial = 0;
  long timeout = 0;  // seconds
  long time = 0;     // the session's creation, seconds since 1970
  ssl_session_st* session = nullptr;
};

/// The SSL_CTX cached for the context and side, or null. An entry of the same key and side
/// made for an older time of the context is dropped on the way. A context without a key has
/// no entry.
ssl_ctx_st* findCachedCtx(const Sctx& context, int server_side);
/// Caches a new SSL_CTX for the context and side (taking a reference of its own).
void cacheCtx(const Sctx& context, ssl_ctx_st* ssl_context, int server_side);
/// Drops every entry made for a created context, when it is cleared or freed.
void forget_cached_contexts(const Sctx& context);

/// The session cached for the peer and context, or null; one whose lifetime has passed is
/// dropped and not given.
ssl_session_st* findSession(const std::string& peer, const Sctx& context);
/// Caches a session for the peer and context (taking a reference of its own), replacing the
/// one cached before.
void cacheSession(const std::string& peer, const Sctx& context, ssl_session_st* session);
/// Drops the entry holding a session of the same id.
void uncacheSession(ssl_session_st* session);

/// The caches themselves, for tests that look inside or move a session's time.
RecordList<CachedContext>& ssl_ctx_cache();
RecordList<CachedSession>& ssl_session_cache();

}  // namespace kestrune
