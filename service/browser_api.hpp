#pragma once

// What the browser session may ask: the page, its pairing state, a pair code, and the relayed
// listing and download of the paired computer's shared folder. Sessions ride on a cookie.

#include <libsoup/soup.h>

#include <string>

#include "service_context.hpp"

namespace zelvane::service {

// GET / and the page's own files.
void serve_page_file(SoupServerMessage* msg, const std::string& file_name);

// GET /api/v1/session
void get_session(ServiceContext& context, SoupServerMessage* msg);

// POST /api/v1/session/pair-code: opens a session when the browser has none.
void post_pair_code(ServiceContext& context, SoupServerMessage* msg);

// GET /api/v1/session/files?path=REL[&root=ID]: the listing of a folder of the shared one.
// GET /api/v1/session/file?path=REL[&root=ID][&inline=1]: a file's bytes (Range and If-Range
// honoured) as a download, or inline with a safe type for the page's preview. The service does not
// judge the path: the agent alone decides what lies inside its shared folder.
void get_folder_listing(ServiceContext& context, SoupServerMessage* msg);
void get_file(ServiceContext& context, SoupServerMessage* msg);

}  // namespace zelvane::service
