// Keeps the server library non-empty before the server modules exist.
