#include "download/download_product.hpp"

#include <filesystem>
#include <new>

#include "common/percent_encoding.hpp"
#include "download/download_part.hpp"
#include "download/install_steps.hpp"
#include "installer_context/installer_context.hpp"
#include "records/download_info.hpp"

namespace velnora {

namespace fs = std::filesystem;

DownloadSettings DownloadSettings::built_in() {
  DownloadSettings settings;
  settings.info_endpoint = VELNORA_DOWNLOAD_INFO_URL;
#ifdef VELNORA_DEMO_TRUST_ANCHORS
  // The demo build reaches only the local maker service, whose authority is valid for
  // loopback names alone.
  settings.client.test_trust_anchors_file = VELNORA_DEMO_TRUST_ANCHORS;
#endif
  return settings;
}

namespace {

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                            (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
    if (unreserved)
      out.push_back(c);
    else
      append_percent_encoded(out, u);
  }
  return out;
}

std::string info_request_url(const DownloadSettings& settings, const DownloadParams& params) {
  std::string url = settings.info_endpoint;
  if (params.productKey) {
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "productKey=" + percent_encoded(*params.productKey);
  }
  return url;
}

void send_result(EventSink& app, int status, const std::string& download_id,
                 const std::string& message) {
  // Keys in ascending byte order, as the page receives every payload.
  json::OrderedValue payload;
  payload["downloadId"] = download_id;
  payload["message"] = message;
  payload["status"] = status;
  try {
    app.emit("done_adding_product", payload);
  } catch (...) {
  }
}

Status register_installed_product(InstallerContext& state, const fs::path& product_folder,
                                  const fs::path& cover, const DownloadInfo& info) {
  // Held across the walk and the rewrite of config.json, so no other library change
  // can slip in between.
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  Result<std::uint64_t> size = dir_size(product_folder);
  if (!size) return size.error();
  return lock->add_product(info.product_key, info.product_name, product_folder, cover, info.tag,
                           size_text(*size), info.specs, info.description, info.release_date);
}

}  // namespace

Status download_product(EventSink& app, InstallerContext& state, const DownloadParams& params,
                        TaskRuntime& runtime) {
  // The application's sink outlives every installation; nothing to own here.
  return download_product(std::shared_ptr<EventSink>(&app, [](EventSink*) {}), state, params,
                          runtime);
}

Status download_product(std::shared_ptr<EventSink> app, InstallerContext& state,
                        const DownloadParams& params, TaskRuntime& runtime,
                        const DownloadSettings& settings) {
  Result<std::shared_ptr<http::Client>> client = http::Client::create(settings.client);
  if (!client) return client.error();

  // The whole answer is read before its status is looked at.
  Result<http::Response> answer =
      (*client)->get(info_request_url(settings, params), settings.info_answer_limit);
  if (!answer) return answer.error();
  std::string text;
  try {
    text = answer->text();
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while decoding the download information");
  }
  const long status = answer->status;
  answer->body = {};

  if (status == 401) {
    send_result(*app, 400, params.downloadId,
                "Download was refused. Please contact the support team.");
    return make_error("Download was refused");
  }
  if (status < 200 || status > 299) {
    send_result(*app, 400, params.downloadId, "Something went wrong, please try again.");
    return make_error("Something went wrong");
  }
  Result<DownloadInfo> read = DownloadInfo::from_text(text);
  std::string().swap(text);  // not needed past this point, and it may be 32 MiB
  if (!read) return read.error();
  DownloadInfo& info = *read;

  if (!is_plain_component(info.product_name))
    return make_error("The product name \"" + info.product_name +
                      "\" cannot be used as a folder name: it must be a single name");

  // The cover is copied under a name made from the file name once every part is unpacked;
  // a name too long for that is refused before the download, not after it.
  if (Status fits = check_cover_copy_length(info.file_name); !fits) return fits;

  // Parts come over TLS only, as redirects already must: an address in clear is refused
  // before anything is requested or created.
  for (const std::string& url : info.urls) {
    if (!http::is_https_address(url))
      return make_error("The part address \"" + url +
                        "\" is not an https:// address: parts are downloaded over HTTPS only");
  }

  // The cover copies' folder is made before any part is requested, so that an installer
  // folder that takes no new folder fails the installation now, not after the whole download.
  Result<fs::path> app_folder = state.location().executable_folder();
  if (!app_folder) return app_folder.error();
  if (Status made = make_cover_folder(*app_folder); !made) return made;

  const fs::path product_folder = fs::path(params.installDir) / info.product_name;
  if (Status made = make_folder(product_folder, "the product folder"); !made) return made;

  // One copy of what the parts need, shared by all of them.
  std::shared_ptr<InstallationParts> parts;
  try {
    parts = std::make_shared<InstallationParts>(std::move(info.urls));
    parts->client = *client;
    parts->product_folder = product_folder;
    parts->app = app;
    parts->product_name = info.product_name;
    parts->download_id = params.downloadId;
    parts->tag = info.tag;
    parts->memory_limit = settings.part_memory_limit;
    parts->budget = settings.memory_budget;
    parts->decoders = settings.decoder_allowance;
    parts->runtime = &runtime;
    parts->on_part_start = settings.on_part_start;
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while starting the parts");
  }
  start_parts(parts, settings.parts_at_once);
  // In the order the parts end; the first failure ends the call and the other parts
  // run on to their end.
  if (Status ended = parts->results.wait(); !ended) return ended;

  Result<fs::path> cover = copy_cover_image(*app_folder, product_folder, info.file_name);
  if (!cover) return cover.error();

  if (Status recorded = register_installed_product(state, product_folder, *cover, info); !recorded)
    return recorded;

  send_result(*app, 200, params.downloadId, "Downloaded " + info.product_name);
  return {};
}

}  // namespace velnora
