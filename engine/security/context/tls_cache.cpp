// The SSL_CTX cache and the client session cache.

#include "security/context/tls_cache.h"

#include <ctime>
#include <string_view>

#include "base/trace/protocol_log.h"
#include "security/keywords.h"
#include "security/openssl.h"

namespace kestrune {

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A session id as the log shows it: its bytes as they are.
std::string_view session_id(SSL_SESSION* session) {
  unsigned int length = 0;
  const unsigned char* id = openssl::SSL_SESSION_get_id(session, &length);
  if (id == nullptr) return {};
  return {reinterpret_cast<const char*>(id), length};
}

bool same_id(SSL_SESSION* a, SSL_SESSION* b) { return session_id(a) == session_id(b); }

template <typename T, typename Match>
T* first_of(RecordList<T>& list, Match&& match) {
  T* found = nullptr;
  list.for_each([&](T* entry) {
    if (found == nullptr && match(*entry)) found = entry;
  });
  return found;
}

bool owned_by(const CachedSession& entry, const std::string& peer, const Sctx& context) {
  return kw_casecmp(entry.peer.c_str(), peer.c_str()) == 0 && entry.context_key == context.key &&
         entry.serial == context.serial;
}

}  // namespace

CachedContext::~CachedContext() {
  if (ssl_context != nullptr) openssl::SSL_CTX_free(ssl_context);
}

CachedSession::~CachedSession() {
  if (session != nullptr) openssl::SSL_SESSION_free(session);
}

RecordList<CachedContext>& ssl_ctx_cache() {
  static RecordList<CachedContext> cache;
  return cache;
}

RecordList<CachedSession>& ssl_session_cache() {
  static RecordList<CachedSession> cache;
  return cache;
}

ssl_ctx_st* findCachedCtx(const Sctx& context, int server_side) {
  if (context.key.empty()) return nullptr;
  RecordList<CachedContext>& cache = ssl_ctx_cache();
  // A key is a record name, and names keep their letter case: another case is another record.
  const auto this_key_and_side = [&](const CachedContext& entry) {
    return entry.server_side == server_side && entry.key == context.key;
  };
  // Settings saved since an entry was built make it stale for every context of that key.
  while (CachedContext* stale = first_of(cache, [&](const CachedContext& entry) {
           return this_key_and_side(entry) && entry.time < context.time;
         })) {
    Z_logmsg(log_continue, 6, "SSL_CTX (key: %s, addr: %x) removed from local cache\n", stale->key,
             address(stale->ssl_context));
    cache.remove(stale);
  }
  CachedContext* hit = first_of(cache, [&](const CachedContext& entry) {
    return this_key_and_side(entry) && entry.serial == context.serial && entry.time == context.time;
  });
  if (hit == nullptr) return nullptr;
  Z_logmsg(log_continue, 6, "SSL_CTX (key: %s, addr: %x) found in local cache\n", hit->key,
           address(hit->ssl_context));
  return hit->ssl_context;
}

void cacheCtx(const Sctx& context, ssl_ctx_st* ssl_context, int server_side) {
  if (context.key.empty() || openssl::SSL_CTX_up_ref(ssl_context) != 1) return;
  auto entry = std::make_unique<CachedContext>();
  entry->key = context.key;
  entry->server_side = server_side;
  entry->serial = context.serial;
  entry->time = context.time;
  entry->ssl_context = ssl_context;
  ssl_ctx_cache().add_first(std::move(entry));
  Z_logmsg(log_continue, 6, "SSL_CTX (key: %s, addr: %x) added to local cache\n", context.key,
           address(ssl_context));
}

void forget_cached_contexts(const Sctx& context) {
  if (context.serial == 0) return;
  RecordList<CachedContext>& cache = ssl_ctx_cache();
  while (CachedContext* entry =
             first_of(cache, [&](const CachedContext& e) { return e.serial == context.serial; })) {
    Z_logmsg(log_continue, 6, "SSL_CTX (key: %s, addr: %x) removed from local cache\n", entry->key,
             address(entry->ssl_context));
    cache.remove(entry);
  }
  RecordList<CachedSession>& sessions = ssl_session_cache();
  while (CachedSession* entry =
             first_of(sessions, [&](const CachedSession& e) { return e.serial == context.serial; }))
    sessions.remove(entry);
}

ssl_session_st* findSession(const std::string& peer, const Sctx& context) {
  RecordList<CachedSession>& cache = ssl_session_cache();
  CachedSession* entry = first_of(cache, [&](const CachedSession& e) { return owned_by(e, peer, context); });
  if (entry == nullptr) return nullptr;
  if (entry->time + entry->timeout < static_cast<long>(std::time(nullptr))) {
    uncacheSession(entry->session);
    return nullptr;
  }
  const std::string_view id = session_id(entry->session);
  Z_logmsg(log_continue, 6, "%s: session(%.*s) found in cache\n", entry->peer, static_cast<int>(id.size()),
           id.data());
  return entry->session;
}

void cacheSession(const std::string& peer, const Sctx& context, ssl_session_st* session) {
  if (openssl::SSL_SESSION_up_ref(session) != 1) return;
  const std::string_view id = session_id(session);
  CachedSession* entry =
      first_of(ssl_session_cache(), [&](const CachedSession& e) { return owned_by(e, peer, context); });
  if (entry != nullptr) {
    const std::string_view old = session_id(entry->session);
    Z_logmsg(log_continue, 6, "%s: session(%.*s) replaced with (%.*s) in cache\n", peer,
             static_cast<int>(old.size()), old.data(), static_cast<int>(id.size()), id.data());
    openssl::SSL_SESSION_free(entry->session);
  } else {
    auto made = std::make_unique<CachedSession>();
    made->peer = peer;
    made->context_key = context.key;
    made->serial = context.serial;
    entry = ssl_session_cache().add_first(std::move(made));
    Z_logmsg(log_continue, 6, "%s: session(%.*s) added to cache\n", peer, static_cast<int>(id.size()),
             id.data());
  }
  entry->session = session;
  entry->timeout = openssl::SSL_SESSION_get_timeout(session);
  entry->time = openssl::SSL_SESSION_get_time(session);
}

void uncacheSession(ssl_session_st* session) {
  RecordList<CachedSession>& cache = ssl_session_cache();
  CachedSession* entry = first_of(cache, [&](const CachedSession& e) { return same_id(e.session, session); });
  if (entry == nullptr) return;
  const std::string_view id = session_id(entry->session);
  Z_logmsg(log_continue, 6, "%s: session(%.*s) removed from cache\n", entry->peer,
           static_cast<int>(id.size()), id.data());
  cache.remove(entry);
}

}  // namespace kestrune
