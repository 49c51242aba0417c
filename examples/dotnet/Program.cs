// A .NET host: P/Invoke declarations of brovel.dll's and kestum.dll's
// exports, each called on a few values, the edges included, and every
// result checked against the bits it must give.  The same program runs as
// a 32-bit or a 64-bit process, on the DLLs of that architecture beside it.
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

// docs:declarations
static class Brovel
{
    // cdecl; every argument by reference, inputs included: a ref or out
    // double passes the address of the variable itself.
    [DllImport("brovel.dll", EntryPoint = "myfproc_", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern void MyFProc(out double result, ref double x);

    [DllImport("brovel.dll", EntryPoint = "myffunc_", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern double MyFFunc(ref double x);
}

static class Kestum
{
    // stdcall, under the exact export names: the 32-bit kestum.dll has only
    // the decorated ones, and the 64-bit one has them too.  A double[]
    // passes the address of its first element, null a null pointer.
    [DllImport("kestum.dll", EntryPoint = "FindMax@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern double FindMax(int count, double[] values);

    // Part of an array: ref values[i] passes the address of element i.
    [DllImport("kestum.dll", EntryPoint = "FindMax@8", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern double FindMax(int count, ref double first);

    [DllImport("kestum.dll", EntryPoint = "DllMain@12", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int DllMain(IntPtr module, uint reason, IntPtr reserved);
}
// docs:end

static class Program
{
    const double Floor = -1e100;    // 0xD4B249AD2594C37D, FindMax's least result
    static int failures;

    static ulong Bits(double x) => (ulong)BitConverter.DoubleToInt64Bits(x);

    // "R" round-trips; .NET Core 2 writes -0.0 as "0", hence the sign.
    static string Text(double x) =>
        (x == 0 && Bits(x) != 0 ? "-" : "") + x.ToString("R", CultureInfo.InvariantCulture);

    static string Show(string what, double got) => $"{what,-40} {Text(got),-24} 0x{Bits(got):X16}";

    static void Check(string what, double got, ulong want)
    {
        bool ok = Bits(got) == want;
        Console.WriteLine($"{Show(what, got)} {(ok ? "ok" : $"WRONG, want 0x{want:X16}")}");
        if (!ok) failures++;
    }

    // The contract promises a NaN, not which one.
    static void CheckNaN(string what, double got)
    {
        bool ok = double.IsNaN(got);
        Console.WriteLine($"{Show(what, got)} {(ok ? "ok" : "WRONG, want a NaN")}");
        if (!ok) failures++;
    }

    static double Scale(double x)
    {
        Brovel.MyFProc(out double result, ref x);
        return result;
    }

    static double Rational(double x) => Brovel.MyFFunc(ref x);

    // FindMax's rule: in index order, an element replaces the running
    // maximum, which starts at the floor, only if it is greater.
    static double Scan(double[] values, int at, int count)
    {
        double max = Floor;
        for (int i = at; i < at + count; i++)
            if (values[i] > max) max = values[i];
        return max;
    }

    static int Main()
    {
        try
        {
            return Run();
        }
        catch (Exception e) when (e is DllNotFoundException || e is BadImageFormatException)
        {
            // DllImport looks beside Program.dll, then on the search path.
            Console.WriteLine($"{e.GetType().Name}: {e.Message}");
            Console.WriteLine($"brovel.dll and kestum.dll for {RuntimeInformation.ProcessArchitecture} belong beside Program.dll");
            return 2;
        }
    }

    static int Run()
    {
        // A shared runtime's folder is named by its version.
        string runtime = Path.GetFileName(Path.GetDirectoryName(typeof(object).Assembly.Location));
        Console.WriteLine($"Microsoft.NETCore.App {runtime}, {RuntimeInformation.ProcessArchitecture} process");

        Console.WriteLine("brovel.dll");
        Check("myfproc_(out r, ref 1.5)", Scale(1.5), 0x4062C00000000000);              // 150
        Check("myfproc_(out r, ref -0.0)", Scale(-0.0), 0x8000000000000000);
        Check("myfproc_(out r, ref 1e307)", Scale(1e307), 0x7FF0000000000000);          // +infinity
        CheckNaN("myfproc_(out r, ref NaN)", Scale(double.NaN));
        double v = 1.5;
        Brovel.MyFProc(out v, ref v);                                                   // in is read first
        Check("myfproc_(out v, ref v), v = 1.5", v, 0x4062C00000000000);
        Check("myffunc_(ref 1)", Rational(1), 0x3FDD1745D1745D17);                      // 1/2.2
        Check("myffunc_(ref -1)", Rational(-1), 0xBFDD1745D1745D17);                    // odd
        Check("myffunc_(ref -0.0)", Rational(-0.0), 0x8000000000000000);
        Check("myffunc_(ref 1e200)", Rational(1e200), 0x16687E92154EF7AC);              // about 1e-200
        Check("myffunc_(ref 1.7976931348623157E+308)", Rational(double.MaxValue), 0x0004000000000000);  // 2^-1024
        CheckNaN("myffunc_(ref NaN)", Rational(double.NaN));
        // Sets the x87 invalid flag and leaves it set, which is harmless
        // while invalid is masked, as it is in .NET.
        CheckNaN("myffunc_(ref +Infinity)", Rational(double.PositiveInfinity));

        Console.WriteLine("kestum.dll");
        Check("FindMax@8(3, {3, 7, 5})", Kestum.FindMax(3, new double[] { 3, 7, 5 }), Bits(7));
        Check("FindMax@8(2, {NaN, 2})", Kestum.FindMax(2, new double[] { double.NaN, 2 }), Bits(2));
        Check("FindMax@8(2, {NaN, NaN})", Kestum.FindMax(2, new double[] { double.NaN, double.NaN }), Bits(Floor));
        Check("FindMax@8(2, {-0.0, +0.0})", Kestum.FindMax(2, new double[] { -0.0, 0.0 }), Bits(-0.0));
        Check("FindMax@8(2, {+0.0, -0.0})", Kestum.FindMax(2, new double[] { 0.0, -0.0 }), Bits(0.0));
        Check("FindMax@8(2, {-Infinity, -1e300})", Kestum.FindMax(2, new double[] { double.NegativeInfinity, -1e300 }), Bits(Floor));
        Check("FindMax@8(2, {1, 2, 9})", Kestum.FindMax(2, new double[] { 1, 2, 9 }), Bits(2));
        Check("FindMax@8(0, null)", Kestum.FindMax(0, null), Bits(Floor));
        Check("FindMax@8(-1, null)", Kestum.FindMax(-1, null), Bits(Floor));
        for (uint reason = 0; reason < 4; reason++)
        {
            int got = Kestum.DllMain(IntPtr.Zero, reason, IntPtr.Zero);
            Console.WriteLine($"{$"DllMain@12(null, {reason}, null)",-40} {got,-24} {(got == 1 ? "ok" : "WRONG, want 1")}");
            if (got != 1) failures++;
        }

        // Calls on several threads at once, on parts of one large array of
        // random doubles, each against the scan by FindMax's rule.
        var random = new Random(20240601);
        var big = new double[1 << 20];
        for (int i = 0; i < big.Length; i++)
        {
            double r = random.NextDouble();
            big[i] = r < 0.001 ? double.NaN : r < 0.002 ? double.NegativeInfinity
                   : (2 * random.NextDouble() - 1) * Math.Pow(2, random.Next(-32, 32));
        }
        var parts = new[] { (at: 0, count: big.Length), (at: 1, count: big.Length - 1), (at: 1, count: big.Length / 2),
                            (at: big.Length / 2, count: 3000), (at: 17, count: 3) };
        var results = new double[parts.Length];
        var threads = new Thread[parts.Length];
        for (int i = 0; i < parts.Length; i++)
        {
            int k = i;
            threads[k] = new Thread(() => results[k] = Kestum.FindMax(parts[k].count, ref big[parts[k].at]));
            threads[k].Start();
        }
        for (int i = 0; i < parts.Length; i++)
        {
            threads[i].Join();
            Check($"FindMax@8({parts[i].count}, ref big[{parts[i].at}])", results[i],
                  Bits(Scan(big, parts[i].at, parts[i].count)));
        }

        Console.WriteLine(failures == 0 ? "all results as expected" : "some results are wrong");
        return failures == 0 ? 0 : 1;
    }
}
