/*
 * Draws a summary of the render into a fixed 1200 by 640 image and writes that image as a PNG.
 * Picture passes each block to a waveform summary with one column per pixel of the wave area, and
 * to a spectrogram builder sized to the spectrum area. draw lays out the title and caption, the
 * waveform, the spectrogram with its frequency lines and level legend, and a time axis shared by
 * both panels. The axis is scaled from the number of samples the waveform has seen. Construction
 * and drawing use the same layout rectangles, so columns and rows fall on pixels.
 */
#include "Picture.h"

#include <cmath>

namespace kelo::render
{
    namespace
    {
        constexpr int width = 1200;
        constexpr int height = 640;

        // The wave and spectrum areas share their x and width, so one time position lands on the
        // same column in both. Labels sit in the 64-pixel left margin.
        const juce::Rectangle<int> waveArea { 64, 56, 1060, 170 };
        const juce::Rectangle<int> spectrumArea { 64, 244, 1060, 340 };
        const juce::Rectangle<int> legendArea { 1140, 244, 12, 340 };

        // Levels map linearly from bottomDb to topDb onto positions 0 to 1 of the gradient.
        constexpr float topDb = 0.0f;
        constexpr float bottomDb = -100.0f;

        const juce::Colour background { 0xff0f1216 };
        const juce::Colour panel { 0xff161b21 };
        const juce::Colour grid { 0xff2a323b };
        const juce::Colour text { 0xffd8dee6 };
        const juce::Colour dimText { 0xff8a95a3 };
        const juce::Colour wavePeak { 0xff3fb8af };
        const juce::Colour waveRms { 0xff9ff0e6 };

        juce::Font font (float size, bool bold = false)
        {
            return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
        }

        // Dark blue through purple and orange to pale yellow.
        juce::Colour levelColour (float db)
        {
            static const juce::ColourGradient gradient = []
            {
                juce::ColourGradient g (juce::Colour (0xff07070d), 0.0f, 0.0f, juce::Colour (0xfffcfdbf), 1.0f, 0.0f,
                                        false);
                g.addColour (0.25, juce::Colour (0xff2c115f));
                g.addColour (0.5, juce::Colour (0xff8c2981));
                g.addColour (0.72, juce::Colour (0xffe65164));
                g.addColour (0.88, juce::Colour (0xfffb9b06));
                return g;
            }();

            // Example: -25 dB gives (-25 + 100) / 100 = 0.75. Levels beyond the range are clamped
            // to its ends.
            return gradient.getColourAtPosition (
                juce::jlimit (0.0, 1.0, static_cast<double> ((db - bottomDb) / (topDb - bottomDb))));
        }

        // A step of 1, 2 or 5 times a power of ten that gives at most about twelve ticks.
        double tickStep (double seconds)
        {
            // Example: 30 s is tried from 0.01 upwards; at magnitude 1, steps of 1 and 2 give 30
            // and 15 ticks, and 5 gives 6, so the step is 5. drawTimeAxis calls this only for a
            // positive length.
            for (double magnitude = 0.01;; magnitude *= 10.0)
                for (const double m : { 1.0, 2.0, 5.0 })
                    if (seconds / (m * magnitude) <= 12.0)
                        return m * magnitude;
        }

        juce::String timeLabel (double seconds, double step)
        {
            // Decimals follow the step: 0.05 gives two, 0.5 one and 5 none.
            return juce::String (seconds, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
        }

        void drawWaveform (juce::Graphics& g, const std::vector<WaveColumn>& columns)
        {
            g.setColour (panel);
            g.fillRect (waveArea);

            const auto middle = static_cast<float> (waveArea.getCentreY());
            const auto halfHeight = static_cast<float> (waveArea.getHeight()) * 0.5f;

            g.setColour (grid);
            for (const float level : { -0.5f, 0.5f })
                g.drawHorizontalLine (juce::roundToInt (middle - level * halfHeight),
                                      static_cast<float> (waveArea.getX()), static_cast<float> (waveArea.getRight()));
            g.drawHorizontalLine (juce::roundToInt (middle), static_cast<float> (waveArea.getX()),
                                  static_cast<float> (waveArea.getRight()));

            for (size_t x = 0; x < columns.size(); ++x)
            {
                const auto& column = columns[x];
                // Column x is drawn at pixel x from the panel's left edge.
                const auto px = static_cast<float> (waveArea.getX() + static_cast<int> (x));
                // Values are clamped to ±1, so clipped samples stay inside the panel.
                auto toY = [&] (float v) { return middle - juce::jlimit (-1.0f, 1.0f, v) * halfHeight; };

                g.setColour (wavePeak);
                // The peak span is drawn first and the RMS span over it. The added pixel makes a
                // column whose top and bottom coincide still visible.
                g.drawVerticalLine (juce::roundToInt (px), toY (column.high), toY (column.low) + 1.0f);
                g.setColour (waveRms);
                g.drawVerticalLine (juce::roundToInt (px), toY (column.rms), toY (-column.rms) + 1.0f);
            }

            g.setColour (dimText);
            g.setFont (font (11.0f));
            g.drawText ("+1", waveArea.getX() - 40, waveArea.getY(), 34, 12, juce::Justification::centredRight);
            g.drawText ("0", waveArea.getX() - 40, juce::roundToInt (middle) - 6, 34, 12,
                        juce::Justification::centredRight);
            g.drawText ("-1", waveArea.getX() - 40, waveArea.getBottom() - 12, 34, 12,
                        juce::Justification::centredRight);
        }

        void drawSpectrogram (juce::Graphics& g, const Spectrogram& spectrum)
        {
            // The pixels are written straight into an image and drawn at once. The BitmapData
            // lives in its own scope so that it is released before the image is used.
            juce::Image pixels (juce::Image::RGB, spectrumArea.getWidth(), spectrumArea.getHeight(), false);

            {
                const juce::Image::BitmapData bitmap (pixels, juce::Image::BitmapData::writeOnly);
                for (int x = 0; x < spectrum.columns; ++x)
                    for (int y = 0; y < spectrum.rows; ++y)
                        bitmap.setPixelColour (x, y, levelColour (spectrum.level (x, y)));
            }

            g.drawImageAt (pixels, spectrumArea.getX(), spectrumArea.getY());

            g.setFont (font (11.0f));

            for (const double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
            {
                // Only frequencies within the spectrogram's span get a line and a label.
                if (hz < spectrum.lowestHz || hz > spectrum.highestHz)
                    continue;

                const auto y =
                    spectrumArea.getY() + juce::roundToInt (spectrum.positionOf (hz) * spectrumArea.getHeight());
                g.setColour (juce::Colours::white.withAlpha (0.18f));
                g.drawHorizontalLine (y, static_cast<float> (spectrumArea.getX()),
                                      static_cast<float> (spectrumArea.getRight()));
                g.setColour (dimText);
                // Frequencies of 1000 and above are shown in kilo: 2000 becomes "2k" and 500 stays
                // "500".
                g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0),
                            spectrumArea.getX() - 40, y - 6, 34, 12, juce::Justification::centredRight);
            }

            g.drawText ("Hz", spectrumArea.getX() - 40, spectrumArea.getBottom() - 12, 34, 12,
                        juce::Justification::centredRight);

            // Level legend.
            for (int y = 0; y < legendArea.getHeight(); ++y)
            {
                // Row 0 is topDb. Dividing by height - 1 makes the last row exactly bottomDb: row
                // 339 of 340 gives -100.
                const auto db =
                    topDb
                    + (bottomDb - topDb) * static_cast<float> (y) / static_cast<float> (legendArea.getHeight() - 1);
                g.setColour (levelColour (db));
                g.drawHorizontalLine (legendArea.getY() + y, static_cast<float> (legendArea.getX()),
                                      static_cast<float> (legendArea.getRight()));
            }

            g.setColour (dimText);
            g.drawText ("0 dB", legendArea.getX() - 8, legendArea.getY() - 16, 40, 12,
                        juce::Justification::centredLeft);
            g.drawText (juce::String (bottomDb, 0), legendArea.getX() - 8, legendArea.getBottom() + 4, 40, 12,
                        juce::Justification::centredLeft);
        }

        void drawTimeAxis (juce::Graphics& g, double seconds)
        {
            // A render with no samples gets no ticks, which also avoids dividing by zero.
            if (seconds <= 0.0)
                return;

            const auto step = tickStep (seconds);
            g.setFont (font (11.0f));

            // The tolerance keeps the tick at the very end when repeated additions land just above
            // it.
            for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
            {
                // The same x serves both panels because they share their x and width.
                const auto x = waveArea.getX() + juce::roundToInt (t / seconds * waveArea.getWidth());

                g.setColour (juce::Colours::white.withAlpha (0.12f));
                g.drawVerticalLine (x, static_cast<float> (waveArea.getY()), static_cast<float> (waveArea.getBottom()));
                g.drawVerticalLine (x, static_cast<float> (spectrumArea.getY()),
                                    static_cast<float> (spectrumArea.getBottom()));

                g.setColour (dimText);
                g.drawText (timeLabel (t, step), x - 30, spectrumArea.getBottom() + 6, 60, 14,
                            juce::Justification::centred);
            }
        }
    }

    Picture::Picture (double rate, juce::int64 lengthHint)
        : sampleRate (rate),
          waveform (waveArea.getWidth()),
          spectrogram (rate, spectrumArea.getWidth(), spectrumArea.getHeight(), lengthHint)
    {
    }

    void Picture::add (const juce::AudioBuffer<float>& audio, int startSample, int numSamples)
    {
        waveform.add (audio, startSample, numSamples);
        spectrogram.add (audio, startSample, numSamples);
    }

    // spectrogram.finish() is called here, which is why draw may be called only once.
    juce::Image Picture::draw (const juce::String& title, const juce::String& caption)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);

        g.fillAll (background);

        g.setColour (text);
        g.setFont (font (20.0f, true));
        g.drawText (title, waveArea.getX(), 12, waveArea.getWidth(), 26, juce::Justification::centredLeft);

        g.setColour (dimText);
        g.setFont (font (13.0f));
        g.drawText (caption, waveArea.getX(), 12, waveArea.getWidth(), 26, juce::Justification::centredRight);

        drawWaveform (g, waveform.columns());
        drawSpectrogram (g, spectrogram.finish());
        // The duration comes from the samples the waveform summary has counted.
        drawTimeAxis (g, static_cast<double> (waveform.getNumSamples()) / sampleRate);

        g.setColour (dimText);
        g.setFont (font (11.0f));
        g.drawText ("waveform", waveArea.getX(), waveArea.getBottom() + 2, 200, 14, juce::Justification::centredLeft);
        g.drawText ("spectrogram", spectrumArea.getX(), spectrumArea.getBottom() + 24, 200, 14,
                    juce::Justification::centredLeft);

        return image;
    }

    bool writePng (const juce::Image& image, const juce::File& file, juce::String& error)
    {
        juce::FileOutputStream stream (file);

        if (! stream.openedOk())
        {
            error = "cannot write " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
            return false;
        }

        juce::PNGImageFormat png;

        // The stream is flushed before its status is checked, so a failure that shows only on
        // flush is reported too.
        if (! png.writeImageToStream (image, stream) || (stream.flush(), stream.getStatus().failed()))
        {
            error = "cannot write " + file.getFullPathName() + ": " + stream.getStatus().getErrorMessage();
            return false;
        }

        return true;
    }
}
