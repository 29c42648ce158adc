#include "Unit1.h"

#include "vcl/Application.h"

using vcl::Application;

int main(int argc, char* argv[])
{
    vcl::TApplication app(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
