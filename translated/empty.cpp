// The translated program's tables register themselves from static initialisers
// in the files the translator writes into this folder. This file keeps the
// library buildable while the folder holds none.
