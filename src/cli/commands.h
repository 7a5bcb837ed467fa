#pragma once
// The qzisp-cli subcommands. Each takes the words after its own name and
// returns the process exit status (kExitOk, kExitFailed, kExitUsage).
namespace qzisp::cli {

int Models(int argc, char** argv, int first);
int Info(int argc, char** argv, int first);
int Convert(int argc, char** argv, int first);
int Ports(int argc, char** argv, int first);
int Program(int argc, char** argv, int first);
int Read(int argc, char** argv, int first);
int Project(int argc, char** argv, int first);
int Line(int argc, char** argv, int first);
int Series(int argc, char** argv, int first);
int Serve(int argc, char** argv, int first);

}  // namespace qzisp::cli
