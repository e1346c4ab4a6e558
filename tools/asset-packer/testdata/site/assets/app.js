export const ready = true;
document.title = "Fixture";
