// /storage/v1: files in buckets. A file's bytes live in the data folder under its object id; the
// object row decides everything else, and row-level security on storage.objects decides who may
// upload, download and remove.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backend/gateway/file_signature.hpp"
#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/query.hpp"
#include "backend/gateway/server.hpp"
#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

// Builds every error answer of this API as a JSON object whose "statusCode" repeats the HTTP
// status as text, beside an error kind and a message.
Response storage_error(unsigned status, std::string_view error, std::string_view message) {
  return json_response(
      status, boost::json::object{
                  {"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

// Accepts only ids made of the seven-character prefix "lornav-" and at least one more character, 8
// to 63 in all, where the part after the prefix holds lowercase letters, digits and dashes:
// "lornav-a" passes, while "lornav-" (7 characters) and "lornav-Photos" do not.
bool is_bucket_id(std::string_view id) {
  if (!id.starts_with("lornav-") || id.size() > 63 || id.size() < 8)
    return false;
  for (char c : id.substr(7))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// Percent-decoded object name; segments non-empty, never "." or "..", no control characters or
// backslashes.
std::optional<std::string> object_name(std::string_view raw) {
  const auto decoded = percent_decode(raw, false);
  if (!decoded)
    return std::nullopt;
  const std::string& out = *decoded;
  if (out.empty() || out.size() > 1024)
    return std::nullopt;
  // Walks the name one slash-separated segment at a time, so a leading or trailing slash or a
  // doubled one gives an empty segment and is refused: "a/b/" fails on its last segment, "a/./b"
  // on its middle one.
  std::size_t start = 0;
  for (;;) {
    const auto slash = out.find('/', start);
    // On the last segment slash is npos, so slash - start wraps to a huge length and substr takes
    // the rest of the name.
    const std::string_view seg = std::string_view(out).substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..")
      return std::nullopt;
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  // Checked on the decoded text, so an encoded control character or backslash is refused as well.
  for (unsigned char c : out)
    if (c < 0x20 || c == 0x7f || c == '\\')
      return std::nullopt;
  return out;
}

struct Upload {
  std::string bytes;
  std::string mime_type;
};

// The file of a multipart/form-data body: the part with a filename, or the part named "".
std::optional<Upload> multipart_file(const std::string& body, std::string_view content_type) {
  // Takes the boundary from the Content-Type, cut at the next ';' and unquoted, and refuses one
  // that is empty or longer than 200 characters.
  const auto b = content_type.find("boundary=");
  if (b == std::string_view::npos)
    return std::nullopt;
  std::string boundary(content_type.substr(b + 9));
  if (const auto semi = boundary.find(';'); semi != std::string::npos)
    boundary.resize(semi);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty() || boundary.size() > 200)
    return std::nullopt;
  const std::string delimiter = "--" + boundary;
  std::size_t pos = body.find(delimiter);
  // Each delimiter is followed either by "--" (the closing delimiter, which ends the search) or by
  // CRLF and a part's headers; a part's data runs from the blank line after its headers to the
  // CRLF before the next delimiter, and any other layout refuses the whole body.
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0)
      break;
    if (body.compare(pos, 2, "\r\n") != 0)
      return std::nullopt;
    pos += 2;
    const auto headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string::npos)
      return std::nullopt;
    const std::string headers = body.substr(pos, headers_end - pos);
    const auto data_start = headers_end + 4;
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos)
      return std::nullopt;
    std::string lower;
    // The lowercase copy has exactly the same length as the headers, so a position found in it (ct
    // below) indexes the original headers too, and the content type is taken from the original
    // casing.
    for (char c : headers)
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool is_file = lower.find("filename=") != std::string::npos ||
                         lower.find("name=\"\"") != std::string::npos;
    if (is_file) {
      Upload u;
      u.bytes = body.substr(data_start, next - data_start);
      u.mime_type = "application/octet-stream";
      if (const auto ct = lower.find("content-type:"); ct != std::string::npos) {
        auto end = headers.find("\r\n", ct);
        std::string v =
            headers.substr(ct + 13, end == std::string::npos ? std::string::npos : end - ct - 13);
        while (!v.empty() && v.front() == ' ')
          v.erase(v.begin());
        u.mime_type = v;
      }
      return u;
    }
    // Skips the CRLF so that pos points at the next delimiter again.
    pos = next + 2;
  }
  return std::nullopt;
}

// Allows letters, digits and "/+-." only, at most 127 characters, with at least one slash:
// "image/svg+xml" passes, "text/plain; charset=utf-8" would not, which is why upload cuts
// parameters off first.
bool is_mime_type(std::string_view m) {
  if (m.empty() || m.size() > 127 || m.find('/') == std::string_view::npos)
    return false;
  for (char c : m)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("/+-.").find(c) != std::string_view::npos))
      return false;
  return true;
}

// The order matters: the exact codes 23505 (to 409) and 23503 (to 404) must come before the
// generic 22 and 23 classes, which answer 400 with the server's own message.
Response db_failure(const DbError& e) {
  if (e.unavailable())
    return storage_error(503, "DatabaseError", "The database is not reachable");
  if (e.sqlstate == "23505")
    return storage_error(409, "Duplicate", "The resource already exists");
  if (e.sqlstate == "23503")
    return storage_error(404, "Bucket not found", "Bucket not found");
  if (e.sqlstate == "42501")
    return storage_error(403, "Unauthorized", "new row violates row-level security policy");
  if (e.sqlstate == "XX001")
    return storage_error(500, "InternalError", "The file could not be stored");
  if (e.sqlstate.starts_with("22") || e.sqlstate.starts_with("23"))
    return storage_error(400, "InvalidRequest", e.message);
  return storage_error(500, "InternalError", "Unexpected failure");
}

// Flushes a file's bytes, or a folder's entries, to the disk.
bool flush_to_disk(const std::filesystem::path& path, bool folder) {
  // Folders are opened with O_DIRECTORY so that fsync flushes their entries, which is what makes a
  // rename survive a crash; a failed open reports false like a failed fsync.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0)
    return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

std::filesystem::path objects_dir(const Context& ctx) {
  return ctx.settings.data_dir / "storage";
}

asio::awaitable<Response> upload(Context& ctx, const Request& req, const Caller& caller,
                                 const std::string& bucket, const std::string& name) {
  // An upload never replaces a stored file; asking for it is refused before the body is read.
  if (header(req, "x-upsert") == "true")
    co_return storage_error(400, "InvalidRequest", "Overwriting stored files is not offered");
  Upload file;
  const std::string content_type = header(req, "Content-Type");
  // A multipart form supplies its file part and that part's type, while any other body is taken
  // whole as the file, typed by the request's Content-Type or as application/octet-stream when
  // there is none.
  if (content_type.starts_with("multipart/form-data")) {
    auto part = multipart_file(req.body(), content_type);
    if (!part)
      co_return storage_error(400, "InvalidRequest", "The form holds no file");
    file = std::move(*part);
  } else {
    file.bytes = req.body();
    file.mime_type = content_type.empty() ? "application/octet-stream" : content_type;
  }
  // Cuts parameters off, so "text/plain; charset=utf-8" is stored as "text/plain".
  if (const auto semi = file.mime_type.find(';'); semi != std::string::npos)
    file.mime_type.resize(semi);
  if (!is_mime_type(file.mime_type))
    co_return storage_error(400, "InvalidRequest", "Invalid content type");
  if (checks_file_signature(bucket) && !matches_file_signature(file.mime_type, file.bytes))
    co_return storage_error(415, "InvalidMimeType",
                            "The file's first bytes are not those of its content type");
  // The size a JPEG's header states is kept with the object; a bucket of photos takes only
  // JPEGs whose header states one.
  std::optional<ImageSize> image_size;
  if (file.mime_type == "image/jpeg")
    image_size = jpeg_image_size(file.bytes);
  if (requires_image_size(bucket) && !image_size)
    co_return storage_error(415, "InvalidMimeType",
                            "The file is not a JPEG whose header gives its size");

  // A failure to make the folder is not answered here; it shows up as the failed write checked
  // below.
  std::error_code fec;
  std::filesystem::create_directories(objects_dir(ctx) / "tmp", fec);
  // The temporary file sits in a random-named file under the storage folder, so concurrent uploads
  // of the same name never share a file.
  const auto tmp = objects_dir(ctx) / "tmp" / random_key_text(24);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    // The stream closes at the end of this block, before the row is inserted.
    if (!out)
      co_return storage_error(500, "InternalError", "The file could not be stored");
  }
  // The row is inserted as the caller (the bucket's rules decide), with the bucket's limits
  // checked in the same statement; the file takes its final name before the commit, its bytes
  // and its name flushed to the disk, so that a committed row never lacks its file after a crash
  // of the machine. A crash before the commit leaves a file without a row, which nothing reads.
  const std::string sql =
      "insert into storage.objects (bucket_id, name, mime_type, size, image_width, image_height) "
      "select b.id, $2, $3, $4::bigint, $5::integer, $6::integer from storage.buckets b where b.id "
      "= $1 "
      "and $4::bigint <= b.file_size_limit "
      "and (b.allowed_mime_types is null or $3 = any(b.allowed_mime_types)) returning id::text";
  // The image width and height go as nulls when the file gave no size.
  std::vector<DbParam> params{
      DbParam{bucket, 0},
      DbParam{name, 0},
      DbParam{file.mime_type, 0},
      DbParam{std::to_string(file.bytes.size()), 0},
      DbParam{image_size ? std::optional(std::to_string(image_size->width)) : std::nullopt, 0},
      DbParam{image_size ? std::optional(std::to_string(image_size->height)) : std::nullopt, 0}};
  const std::string& claims = caller.claims;
  const auto dir = objects_dir(ctx);
  // The callback sees the new row's id while the transaction is still open and renames the
  // temporary file to that id, so the data folder holds each file under its row's id.
  auto rows = co_await ctx.db->run([&](Connection& conn) {
    return conn.run_as(caller.role, claims, sql, params, [&](const DbRows& r) {
      if (r.empty() || !r[0][0])
        return true;  // nothing inserted: answered below
      std::error_code ec;
      // The bytes are flushed before the rename and the folder after it, so the name on disk never
      // points at unflushed bytes.
      if (!flush_to_disk(tmp, false))
        return false;
      std::filesystem::rename(tmp, dir / *r[0][0], ec);
      return !ec && flush_to_disk(dir, true);
    });
  });
  std::error_code ignored;
  // After a successful rename the temporary path no longer exists and this does nothing; after any
  // failure it removes the leftover file.
  std::filesystem::remove(tmp, ignored);
  if (!rows)
    co_return db_failure(rows.error());
  // An empty result means the insert's select matched no bucket row: either the bucket is missing
  // or invisible to the caller, or the size or type limit refused the file.
  if (rows->empty()) {
    // The second query runs as the caller too, so a bucket the caller may not see is answered as
    // not found.
    auto exists = co_await ctx.db->run([&](Connection& conn) {
      return conn.run_as(caller.role, claims, "select 1 from storage.buckets where id = $1",
                         {DbParam{bucket, 0}});
    });
    // If this query itself fails, the answer falls through to 413.
    if (exists && exists->empty())
      co_return storage_error(404, "Bucket not found", "Bucket not found");
    co_return storage_error(413, "Payload too large",
                            "The file is larger than the bucket allows or of a type it refuses");
  }
  co_return json_response(
      200, boost::json::object{{"Key", bucket + "/" + name}, {"Id", *(*rows)[0][0]}});
}

asio::awaitable<Response> download(Context& ctx, const Caller& caller, const std::string& bucket,
                                   const std::string& name) {
  const std::string& claims = caller.claims;
  // Runs as the caller, so a row the access rules hide answers 404 exactly like a missing one.
  auto rows = co_await ctx.db->run([&](Connection& conn) {
    return conn.run_as(
        caller.role, claims,
        "select id::text, mime_type from storage.objects where bucket_id = $1 and name = $2",
        {DbParam{bucket, 0}, DbParam{name, 0}});
  });
  if (!rows)
    co_return db_failure(rows.error());
  if (rows->empty())
    co_return storage_error(404, "not_found", "Object not found");
  // A row whose file is missing on disk also answers 404.
  std::ifstream in(objects_dir(ctx) / *(*rows)[0][0], std::ios::binary);
  if (!in)
    co_return storage_error(404, "not_found", "Object not found");
  // The whole file is read into memory to become the response body.
  std::ostringstream ss;
  ss << in.rdbuf();
  Response r;
  r.body = ss.str();
  r.content_type = (*rows)[0][1].value_or("application/octet-stream");
  // The headers forbid caching, stop the browser from guessing another type and make it save the
  // file rather than display it.
  r.headers.emplace_back("Cache-Control", "private, no-store");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Disposition", "attachment");
  co_return r;
}

asio::awaitable<Response> remove(Context& ctx, const Request& req, const Caller& caller,
                                 const std::string& bucket) {
  boost::system::error_code ec;
  auto v = parse_json_exact(req.body(), ec);
  // The body must be an object like {"prefixes": ["a/b.png"]}.
  if (ec || !v.is_object() || !v.as_object().contains("prefixes") ||
      !v.as_object().at("prefixes").is_array())
    co_return storage_error(400, "InvalidRequest", "The body must hold a list of prefixes");
  std::vector<std::string> names;
  for (const auto& p : v.as_object().at("prefixes").as_array()) {
    if (!p.is_string())
      co_return storage_error(400, "InvalidRequest", "Every prefix must be text");
    // Each entry must be a full object name, because the delete below matches names exactly with
    // "= any", not by prefix.
    auto n = object_name(std::string(p.as_string()));
    if (!n)
      co_return storage_error(400, "InvalidRequest", "Invalid object name");
    names.push_back(std::move(*n));
  }
  if (names.empty() || names.size() > 1000)
    co_return storage_error(400, "InvalidRequest", "Give from 1 to 1000 names");
  const std::string& claims = caller.claims;
  // Deletes only the rows the caller's rules let them delete; the rows it returns are the only
  // ones whose files are removed below.
  auto rows = co_await ctx.db->run([&](Connection& conn) {
    return conn.run_as(caller.role, claims,
                       "delete from storage.objects where bucket_id = $1 and name = any($2) "
                       "returning id::text, name",
                       {DbParam{bucket, 0}, DbParam{array_literal(names), 0}});
  });
  if (!rows)
    co_return db_failure(rows.error());
  boost::json::array out;
  for (const auto& row : *rows) {
    std::error_code rec;
    // A file already missing on disk is ignored, since its row is gone either way.
    std::filesystem::remove(objects_dir(ctx) / *row[0], rec);
    out.push_back(boost::json::object{{"bucket_id", bucket}, {"id", *row[0]}, {"name", *row[1]}});
  }
  // Names that matched no deletable row are simply absent from the list.
  co_return json_response(200, out);
}

}  // namespace

asio::awaitable<Response> handle_storage(Context& ctx, const Request& req, std::string_view path) {
  // A key or token that does not resolve is refused with the status the failure carries.
  auto caller = resolve_caller(ctx, header(req, "apikey"), header(req, "Authorization"));
  if (!caller)
    co_return storage_error(caller.error().status, "Unauthorized", "Invalid key or token");
  if (!path.starts_with("object/"))
    co_return storage_error(404, "not_found", "Not found");
  path.remove_prefix(7);
  const auto method = req.method();
  // For GET, "object/authenticated/B/N" is served like "object/B/N".
  if (method == http::verb::get && path.starts_with("authenticated/"))
    path.remove_prefix(14);
  // For "lornav-photos/a/b.jpg" the bucket is "lornav-photos" and the object name "a/b.jpg"; a
  // path with no slash addresses the bucket itself, which only DELETE accepts.
  const auto slash = path.find('/');
  const std::string bucket(path.substr(0, slash));
  if (!is_bucket_id(bucket))
    co_return storage_error(404, "Bucket not found", "Bucket not found");
  if (slash == std::string_view::npos) {
    if (method == http::verb::delete_)
      co_return co_await remove(ctx, req, *caller, bucket);
    co_return storage_error(405, "InvalidRequest", "Method not allowed");
  }
  auto name = object_name(path.substr(slash + 1));
  if (!name)
    co_return storage_error(400, "InvalidKey", "Invalid object name");
  if (method == http::verb::post)
    co_return co_await upload(ctx, req, *caller, bucket, *name);
  // HEAD runs the same download as GET.
  if (method == http::verb::get || method == http::verb::head)
    co_return co_await download(ctx, *caller, bucket, *name);
  co_return storage_error(405, "InvalidRequest", "Method not allowed");
}

}  // namespace lornavi::gateway
