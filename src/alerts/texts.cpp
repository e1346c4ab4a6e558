/*
 * Maps alert kinds to page routes and localized texts through a table generated at build time, and
 * builds the payloads the shell shows. Each lookup scans the table for an exact kind.
 * alert_language turns a language value into one of the table's three text columns. An unknown
 * kind falls back to a fixed route and a fixed English text.
 */
#include "alerts/texts.hpp"

#include <array>

namespace lornavi::alerts {

namespace {

// One row of the generated table: the kind it matches, its page route, and its text in each of the
// three languages.
struct KindEntry {
  std::string_view kind;
  std::string_view route;
  std::string_view english;
  std::string_view german;
  std::string_view serbian;
};

// kKinds and kFallbackRoute: generated at build time from config/alert-kinds.json, the table of
// alert kinds the pages and the database's checks share.
#include "alerts/alert_kinds.inc"

constexpr std::string_view kFallbackText = "Transport notification";

// Scans the table in order and returns the first row whose kind equals the argument byte for byte.
// It returns null when no row matches, and both callers turn that into a fall-back.
const KindEntry* find_kind(std::string_view kind) {
  for (const auto& entry : kKinds) {
    if (entry.kind == kind)
      return &entry;
  }
  return nullptr;
}

}  // namespace

AlertLanguage alert_language(std::string_view language) {
  if (language == "sr")
    return AlertLanguage::serbian;
  if (language == "de")
    return AlertLanguage::german;
  return AlertLanguage::english;
}

std::string_view route_for_alert_kind(std::string_view kind) {
  const auto* entry = find_kind(kind);
  return entry ? entry->route : kFallbackRoute;
}

std::string_view localized_alert_text(std::string_view kind, std::string_view language) {
  const auto* entry = find_kind(kind);
  if (entry == nullptr)
    return kFallbackText;
  switch (alert_language(language)) {
    case AlertLanguage::serbian:
      return entry->serbian;
    case AlertLanguage::german:
      return entry->german;
    case AlertLanguage::english:
      break;
  }
  return entry->english;
}

// The route is the kind's route followed by the query, with both ids appended as given. For
// example, route R, org "o1" and resource "r9" give "R?org=o1&resource=r9".
AlertPayload feed_alert(std::string_view kind, std::string_view org_id,
                        std::string_view resource_id, std::string_view language) {
  AlertPayload payload;
  payload.title = "Lornavi · Transport";
  payload.body = localized_alert_text(kind, language);
  payload.route = route_for_alert_kind(kind);
  payload.route += "?org=";
  payload.route += org_id;
  payload.route += "&resource=";
  payload.route += resource_id;
  return payload;
}

AlertPayload session_expired_alert(std::string_view language) {
  AlertPayload payload;
  payload.title = "Lornavi";
  payload.route = "#/account";
  switch (alert_language(language)) {
    case AlertLanguage::serbian:
      payload.body = "Prijavite se ponovo za obaveštenja.";
      break;
    case AlertLanguage::german:
      payload.body = "Für Mitteilungen bitte erneut anmelden.";
      break;
    case AlertLanguage::english:
      payload.body = "Sign in again to receive alerts.";
      break;
  }
  return payload;
}

}  // namespace lornavi::alerts
