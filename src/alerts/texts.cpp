#include "alerts/texts.hpp"

#include <array>

namespace lornavi::alerts {

namespace {

struct KindEntry {
  std::string_view kind;
  std::string_view route;
  std::string_view english;
  std::string_view german;
  std::string_view serbian;
};

constexpr std::string_view kMessages = "#/account/messages";
constexpr std::string_view kOperations = "#/account/operations";
constexpr std::string_view kExchange = "#/account/exchange";

constexpr std::array<KindEntry, 11> kKinds{{
    {"bid", kMessages, "New private offer", "Neues privates Angebot", "Nova privatna ponuda"},
    {"message", kMessages, "New private message", "Neue private Nachricht", "Nova privatna poruka"},
    {"created", kOperations, "New job assigned", "Neue Tour zugewiesen", "Dodeljena nova tura"},
    {"job_message", kOperations, "New job message", "Neue Tournachricht", "Nova poruka uz turu"},
    {"listing", kExchange, "New load on watched route", "Neue Fracht auf Ihrer Suchroute",
     "Nova tura na praćenoj ruti"},
    {"service", kExchange, "Standing offer expires soon — renew it",
     "Dauerangebot läuft bald ab — bitte erneuern", "Stalna ponuda uskoro ističe — obnovite je"},
    {"issue", kOperations, "Issue reported", "Problem gemeldet", "Prijavljen problem"},
    {"complete", kOperations, "Stop completed", "Halt bestätigt", "Potvrđena stanica"},
    {"cancel", kOperations, "Job cancelled", "Tour storniert", "Tura otkazana"},
    {"reassign", kOperations, "Driver changed", "Fahrer geändert", "Promenjen vozač"},
    {"resume", kOperations, "Job resumed", "Tour wieder aktiv", "Tura ponovo aktivna"},
}};

constexpr std::string_view kFallbackText = "Transport notification";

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
  return entry ? entry->route : kOperations;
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
