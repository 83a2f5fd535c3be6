#pragma once

// What the browser session may ask: the page, its pairing state, a pair code, and the relayed
// listing and download of the paired computer's shared folder. Sessions ride on a header (see
// kSessionHeader); a file's address carries a ticket instead, for links and images.

#include <libsoup/soup.h>

#include <string>

#include "service_context.hpp"

namespace zelvane::service {

// GET / and the page's own files.
void serve_page_file(SoupServerMessage* msg, const std::string& file_name);

// GET /api/v1/session
void get_session(ServiceContext& context, SoupServerMessage* msg);

// POST /api/v1/session/pair-code: opens a session when the browser has none, and answers its
// secret ("session") then, once; the page keeps it and sends it in the kSessionHeader.
void post_pair_code(ServiceContext& context, SoupServerMessage* msg);

// DELETE /api/v1/session/pair-code: the session's code can no longer be redeemed.
void delete_pair_code(ServiceContext& context, SoupServerMessage* msg);

// GET /api/v1/session/files?path=REL[&root=ID]: the listing of a folder of the shared one, with
// the session's current file ticket.
// GET /api/v1/session/file?path=REL[&root=ID][&inline=1][&ticket=T]: a file's bytes (Range and
// If-Range honoured) as a download, or inline with a safe type for the page's preview. The service
// does not judge the path: the agent alone decides what lies inside its shared folder.
void get_folder_listing(ServiceContext& context, SoupServerMessage* msg);
void get_file(ServiceContext& context, SoupServerMessage* msg);

}  // namespace zelvane::service
