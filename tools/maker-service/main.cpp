// velnora-maker-service: the maker's services on loopback HTTPS, for the demo build,
// benchmarks and tests.
//
//   velnora-maker-service --folder DIR [--port N] [--product KEY NAME PART.zip...]...
//                         [--demo [--site DIR] [--large-product] [--missing-part-product]
//                          [--bench-products] [--latest-version V] [--allow-origin ORIGIN]]
//                         [--unending-product]
//
// Keeps a test certificate authority in DIR (made on the first start, kept while it is
// valid) and serves every product given with its parts read from the files named. With
// --demo it also serves the demo catalogue at "/products" (parts made once into DIR/parts),
// "/latest-version" ({"version": V}, "1.0.0" unless told), the files of the site folder
// (shop, terms, agreement and free audio bundles pages) and CORS answers for ORIGIN
// ("velnora://localhost" unless told); --missing-part-product adds a product whose second
// part answers 404; --bench-products adds the products of the window's memory benchmark
// (100 parts of 20 MB, a 60 MiB cover file, eight parts whose Zstandard frames declare 128 MiB
// windows, four parts and one part whose XZ entries fill 64 MiB and 256 MiB dictionaries, and two
// of hostile download information). --unending-product offers, outside the
// catalogue, a product of 4,096 small parts, each on a connection of its own, whose installation
// never ends (its first part stalls). Prints "port N", "ca FILE", "server-cert FILE", one "info
// URL" line per product and "ready", then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "demo_products.hpp"
#include "maker_service.hpp"
#include "site_folder.hpp"

namespace {

namespace maker = velnora::maker;

struct ProductArgs {
  std::string key;
  std::string name;
  std::vector<std::string> parts;
};

struct Options {
  std::string folder;
  int port = 0;
  std::vector<ProductArgs> products;
  bool demo = false;
  std::string site;
  bool large_product = false;
  bool missing_part_product = false;
  bool bench_products = false;
  bool unending_product = false;
  std::string latest_version = "1.0.0";
  std::string allowed_origin = "velnora://localhost";
};

int usage() {
  std::cerr << "usage: velnora-maker-service --folder DIR [--port N]"
               " [--product KEY NAME PART.zip...]...\n"
               "         [--demo [--site DIR] [--large-product] [--missing-part-product]"
               " [--bench-products] [--latest-version V] [--allow-origin ORIGIN]]\n"
               "         [--unending-product]\n";
  return 2;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--folder" && has_value) {
      options.folder = argv[++i];
    } else if (arg == "--port" && has_value) {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (...) {
        return false;
      }
      if (options.port < 0 || options.port > 65535) return false;
    } else if (arg == "--product" && i + 2 < argc) {
      ProductArgs product{argv[i + 1], argv[i + 2], {}};
      i += 2;
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
        product.parts.push_back(argv[++i]);
      options.products.push_back(std::move(product));
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--site" && has_value) {
      options.site = argv[++i];
    } else if (arg == "--large-product") {
      options.large_product = true;
    } else if (arg == "--missing-part-product") {
      options.missing_part_product = true;
    } else if (arg == "--bench-products") {
      options.bench_products = true;
    } else if (arg == "--unending-product") {
      options.unending_product = true;
    } else if (arg == "--latest-version" && has_value) {
      options.latest_version = argv[++i];
    } else if (arg == "--allow-origin" && has_value) {
      options.allowed_origin = argv[++i];
    } else {
      return false;
    }
  }
  return !options.folder.empty();
}

// Makes the demo's parts (or finds them made) and offers the demo on `service`.
velnora::Status offer_demo(maker::MakerService& service, const Options& options) {
  std::vector<maker::DemoProduct> wanted = maker::demo_products();
  if (options.large_product) wanted.push_back(maker::large_demo_product());
  if (options.missing_part_product) wanted.push_back(maker::missing_part_demo_product());
  std::vector<maker::ProductInfo> unmade;
  if (options.bench_products) {
    wanted.push_back(maker::many_parts_demo_product());
    wanted.push_back(maker::large_cover_demo_product());
    unmade = maker::hostile_bench_products(service);
  }
  std::vector<maker::PreparedProduct> prepared;
  const std::filesystem::path cache = std::filesystem::path(options.folder) / "parts";
  for (const maker::DemoProduct& product : wanted) {
    auto made = maker::prepare_product(product, cache);
    if (!made) return made.error();
    prepared.push_back(std::move(*made));
  }
  if (options.bench_products) {
    auto made = maker::prepare_wide_window_product(cache);
    if (!made) return made.error();
    prepared.push_back(std::move(*made));
    auto dictionaries = maker::prepare_large_dictionary_products(cache);
    if (!dictionaries) return dictionaries.error();
    for (auto& product : *dictionaries) prepared.push_back(std::move(product));
  }
  maker::offer_demo(service, prepared, unmade);
  nlohmann::json latest;
  latest["version"] = options.latest_version;
  service.put("/latest-version", maker::Answer::text(200, latest.dump(), "application/json"));
  if (!options.site.empty()) {
    const std::filesystem::path site = std::filesystem::absolute(options.site);
    service.set_fallback(
        [site](const std::string& path) { return maker::serve_site_file(site, path); });
  }
  if (!options.allowed_origin.empty()) service.allow_origin(options.allowed_origin);
  for (const maker::PreparedProduct& product : prepared)
    std::cout << "info " << service.info_url() << "?productKey=" << product.product.key << "\n";
  for (const maker::ProductInfo& info : unmade)
    std::cout << "info " << service.info_url() << "?productKey=" << info.product_key << "\n";
  std::cout << "catalogue " << service.url("/products") << "\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return usage();

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto authority = maker::TestAuthority::load_or_create(options.folder);
  if (!authority) {
    std::cerr << authority.message() << "\n";
    return 1;
  }
  auto service = maker::MakerService::start(*authority, options.port);
  if (!service) {
    std::cerr << service.message() << "\n";
    return 1;
  }
  std::cout << "port " << (*service)->port() << "\n"
            << "ca " << authority->ca_file.string() << "\n"
            << "server-cert " << authority->cert_file.string() << "\n";
  for (const ProductArgs& product : options.products) {
    maker::ProductInfo info;
    info.product_key = product.key;
    info.product_name = product.name;
    info.file_name = product.key + ".zip";
    std::vector<maker::Answer> parts;
    for (const std::string& part : product.parts) parts.push_back(maker::Answer::from_file(part));
    (*service)->offer_product(info, std::move(parts));
    std::cout << "info " << (*service)->info_url() << "?productKey=" << product.key << "\n";
  }
  if (options.unending_product) {
    maker::offer_unending_product(**service);
    std::cout << "info " << (*service)->info_url() << "?productKey=unending\n";
  }
  if (options.demo) {
    if (velnora::Status offered = offer_demo(**service, options); !offered) {
      std::cerr << offered.message() << "\n";
      (*service)->stop();
      return 1;
    }
  }
  std::cout << "ready" << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  (*service)->stop();
  return 0;
}
