/**
 * Labels and choice texts of the forwarding terms, each entry in Serbian, English and German.
 * Holds the transport modes, the forwarding scopes and the company-area texts; the forwarding
 * fields add their own entries to the same tables.
 */
type Entry = readonly [sr: string, en: string, de: string];

const LABELS: Readonly<Record<string, Entry>> = {
  agent: ['Špediter / agent', 'Forwarder / agent', 'Spediteur / Agent'],
  capabilities: [
    'Područja poslovanja / agenta',
    'Business / agent service areas',
    'Leistungsbereiche Unternehmen / Agent',
  ],
  myModes: ['Samo moje vrste transporta', 'Only my transport areas', 'Nur meine Verkehrsträger'],
  save: ['Sačuvaj područja', 'Save service areas', 'Leistungsbereiche speichern'],
  saved: ['Područja su sačuvana.', 'Service areas saved.', 'Leistungsbereiche gespeichert.'],
  failure: [
    'Proverite podatke, vezu i ovlašćenja, pa pokušajte ponovo.',
    'Check data, connection and permissions, then retry.',
    'Daten, Verbindung und Berechtigungen prüfen, dann erneut versuchen.',
  ],
  road: ['Drumski', 'Road', 'Straße'],
  sea: ['Pomorski', 'Sea', 'See'],
  air: ['Vazdušni', 'Air', 'Luft'],
  rail: ['Železnički', 'Rail', 'Schiene'],
  multimodal: ['Multimodalni', 'Multimodal', 'Multimodal'],
};

const CHOICES: Readonly<Record<string, Entry>> = {
  door_door: ['Od vrata do vrata', 'Door to door', 'Haus zu Haus'],
  door_terminal: ['Od vrata do terminala', 'Door to terminal', 'Haus zu Terminal'],
  terminal_door: ['Od terminala do vrata', 'Terminal to door', 'Terminal zu Haus'],
  terminal_terminal: ['Od terminala do terminala', 'Terminal to terminal', 'Terminal zu Terminal'],
  agent_proposal: ['Predlog agenta', 'Agent proposal', 'Vorschlag des Agenten'],
};

function pick(entry: Entry, language: string): string {
  return language === 'sr' ? entry[0] : language === 'de' ? entry[2] : entry[1];
}

/**
 * The text of a forwarding key: Serbian for `sr`, German for `de`, English otherwise. A choice
 * value is looked up among the choices first; an unknown key is shown as itself.
 */
export function forwardingText(key: string, language: string, choiceValue = false): string {
  const choice = choiceValue && Object.hasOwn(CHOICES, key) ? CHOICES[key] : undefined;
  const entry = choice ?? (Object.hasOwn(LABELS, key) ? LABELS[key] : undefined);
  return entry ? pick(entry, language) : key;
}
