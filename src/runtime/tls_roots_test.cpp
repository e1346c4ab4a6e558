/*
 * Checks that the root bundle built into the executable is loaded whole into the shared TLS
 * context, and that the context asks for peer verification.
 */
#include "runtime/tls_roots.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace lornavi::runtime {
namespace {

// Counts non-overlapping occurrences of needle; each search resumes just past the previous match.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

TEST(TlsRoots, EveryPackedRootIsTrusted) {
  auto pem = builtin_root_certificates();
  // Each PEM certificate starts with this marker, so the count is the number of roots packed.
  auto in_bundle = count(pem, "-----BEGIN CERTIFICATE-----");
  ASSERT_GT(in_bundle, 50u);
  auto context = builtin_roots_tls_context();
  X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
  auto* objects = X509_STORE_get0_objects(store);
  std::size_t trusted = 0;
  // Only certificate entries count; other kinds of object in the store are skipped.
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509)
      ++trusted;
  }
  EXPECT_EQ(trusted, in_bundle);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context->native_handle()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace lornavi::runtime
