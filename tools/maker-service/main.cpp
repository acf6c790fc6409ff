// velnora-maker-service: the maker's download service on loopback, for benchmarks and
// demos.
//
//   velnora-maker-service --folder DIR [--product KEY NAME PART.zip...]...
//
// Makes a test certificate authority in DIR, serves every product given with its
// parts read from the files named, prints "port N", "ca FILE" and one "info URL"
// line, then serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "maker_service.hpp"

namespace {

struct ProductArgs {
  std::string key;
  std::string name;
  std::vector<std::string> parts;
};

int usage() {
  std::cerr << "usage: velnora-maker-service --folder DIR [--product KEY NAME PART.zip...]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::vector<ProductArgs> products;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--product" && i + 2 < argc) {
      ProductArgs product{argv[i + 1], argv[i + 2], {}};
      i += 2;
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
        product.parts.push_back(argv[++i]);
      products.push_back(std::move(product));
    } else {
      return usage();
    }
  }
  if (folder.empty()) return usage();

  // Signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto authority = velnora::maker::TestAuthority::create(folder);
  if (!authority) {
    std::cerr << authority.message() << "\n";
    return 1;
  }
  auto service = velnora::maker::MakerService::start(*authority);
  if (!service) {
    std::cerr << service.message() << "\n";
    return 1;
  }
  std::cout << "port " << (*service)->port() << "\n"
            << "ca " << authority->ca_file.string() << "\n";
  for (const ProductArgs& product : products) {
    velnora::maker::ProductInfo info;
    info.product_key = product.key;
    info.product_name = product.name;
    info.file_name = product.key + ".zip";
    std::vector<velnora::maker::Answer> parts;
    for (const std::string& part : product.parts)
      parts.push_back(velnora::maker::Answer::from_file(part));
    (*service)->offer_product(info, std::move(parts));
    std::cout << "info " << (*service)->info_url() << "?productKey=" << product.key << "\n";
  }
  std::cout << std::flush;

  int received = 0;
  sigwait(&signals, &received);
  (*service)->stop();
  return 0;
}
