#pragma once
// The three records between the page and the HTTP client: the options of a
// call (HttpRequestOptions), one form part (FormDataPart) and the response
// (HttpResponse, written with to_json_text: a body of tens of megabytes is
// escaped once into a buffer of its final size, never copied into a tree).
// src/commands/commands.txt describes them; the build writes their structs,
// strict readers and writers.

#include "commands/records.gen.hpp"
